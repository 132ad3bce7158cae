#pragma once
// One entry of the recent files: the file's name in bold over its folder and the time it was
// opened, with the hover and focus of a list row.
#include <QAbstractButton>

namespace tessaly::app {

class RecentFileButton : public QAbstractButton {
public:
    RecentFileButton(const QString& name, const QString& detail, QWidget* parent = nullptr);

    QString Name() const { return text(); }
    QString Detail() const { return detail_; }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    bool event(QEvent* event) override;

private:
    QFont NameFont() const;

    QString detail_;
};

}  // namespace tessaly::app
