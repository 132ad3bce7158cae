#include "app/Pages/SettingsPage.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "app/Controls/LanguageCard.h"
#include "app/Pages/Mesh3DAppHost.h"
#include "app/Utilities/AppSysInfo.h"
#include "app/MainWindow.h"
#include "common/Localization.h"
#include "product/Settings.h"

namespace tessaly::app {

namespace {

QString Text(std::string_view key) { return QString::fromStdString(common::Localization::GetString(key)); }

}  // namespace

SettingsPage::SettingsPage(QWidget* parent) : QWidget(parent) {
    setObjectName("SettingsPage");
    loading_ = true;
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 24, 24, 24);
    layout->setSpacing(14);
    auto* title = new QLabel(Text("NavSettings"), this);
    QFont font = title->font();
    font.setPointSizeF(font.pointSizeF() * 1.5);
    font.setBold(true);
    title->setFont(font);
    layout->addWidget(title);

    auto* themeRow = new QHBoxLayout();
    themeRow->addWidget(new QLabel(Text("SettingsTheme"), this), 1);
    theme_ = new QComboBox(this);
    theme_->setObjectName("ThemeCombo");
    theme_->addItem(Text("ThemeDefault"), static_cast<int>(ElementTheme::Default));
    theme_->addItem(Text("ThemeLight"), static_cast<int>(ElementTheme::Light));
    theme_->addItem(Text("ThemeDark"), static_cast<int>(ElementTheme::Dark));
    themeRow->addWidget(theme_);
    layout->addLayout(themeRow);
    if (auto host = Mesh3DAppHost::Current()) {
        const auto stored = host->SettingsObject().Theme();
        theme_->setCurrentIndex(stored ? std::clamp(theme_->findData(static_cast<int>(host->AppTheme())), 0, 2) : 0);
    }
    QObject::connect(theme_, &QComboBox::currentIndexChanged, this, [this] { OnThemeChanged(); });

    language_ = new LanguageCard(this);
    layout->addWidget(language_);

    auto* explorer = new QGroupBox(Text("SettingsExplorerTitle"), this);
    auto* explorerLayout = new QVBoxLayout(explorer);
    const product::Settings& settings = product::Settings::Current();
    const std::pair<const char*, bool> values[] = {
        {"ExplorerWireframe", settings.ExplorerWireframe()},
        {"ExplorerAnnotations", settings.ExplorerAnnotations()},
        {"ExplorerGroundShadow", settings.ExplorerGroundShadow()},
        {"ExplorerMatteSurfaces", settings.ExplorerMatteSurfaces()},
        {"ExplorerTransparent", settings.ExplorerTransparent()},
    };
    for (const auto& [key, value] : values) {
        auto* box = new QCheckBox(Text(key), explorer);
        box->setObjectName(key);
        box->setChecked(value);
        box->setEnabled(false);  // set from the file manager's preview
        explorerLayout->addWidget(box);
    }
    layout->addWidget(explorer);

    auto* sysInfo = new QPushButton(Text("SysInfoButton"), this);
    sysInfo->setObjectName("SysInfoButton");
    sysInfo->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    QObject::connect(sysInfo, &QPushButton::clicked, this, [this] { ShowSystemInformation(this); });
    layout->addWidget(sysInfo);
    layout->addStretch(1);
    loading_ = false;
}

QCheckBox* SettingsPage::ExplorerBox(const char* key) const { return findChild<QCheckBox*>(key); }

void SettingsPage::OnThemeChanged() {
    if (loading_) return;
    auto host = Mesh3DAppHost::Current();
    if (!host) return;
    host->SetAppTheme(static_cast<ElementTheme>(theme_->currentData().toInt()));
}

void SettingsPage::ShowSystemInformation(QWidget* parent) {
    QDialog dialog(parent);
    dialog.setWindowTitle(Text("SysInfoButton"));
    dialog.resize(720, 520);
    auto* layout = new QVBoxLayout(&dialog);
    auto* tree = new QTreeWidget(&dialog);
    tree->setColumnCount(2);
    tree->setHeaderHidden(true);
    std::map<std::string, QTreeWidgetItem*> groups;
    for (const SysInfoItem& item : AppSysInfo::GetItems()) {
        QTreeWidgetItem*& group = groups[item.Category];
        if (group == nullptr) {
            group = new QTreeWidgetItem(tree, QStringList{QString::fromStdString(item.Category)});
            group->setExpanded(true);
        }
        new QTreeWidgetItem(group, QStringList{QString::fromStdString(item.Name), QString::fromStdString(item.Value)});
    }
    tree->resizeColumnToContents(0);
    layout->addWidget(tree);
    auto* buttons = new QDialogButtonBox(&dialog);
    QPushButton* copy = buttons->addButton(Text("CopyButton"), QDialogButtonBox::AcceptRole);
    buttons->addButton(Text("CloseButton"), QDialogButtonBox::RejectRole);
    QObject::connect(copy, &QPushButton::clicked, &dialog, [&dialog] {
        QApplication::clipboard()->setText(QString::fromStdString(AppSysInfo(MainWindow::Instance(), " | ").ToString()));
        dialog.accept();
    });
    QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    layout->addWidget(buttons);
    dialog.exec();
}

}  // namespace tessaly::app
