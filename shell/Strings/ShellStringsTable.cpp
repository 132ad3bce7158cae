// The library's own texts in its nine languages.
#include "shell/Strings/ShellStrings.h"

#include <array>

namespace tessaly::shell {

namespace {
using common::StringEntry;

// The neutral texts, which end the culture fallback: a key that another language lacks is answered
// from here, so a new key belongs here first. The nine arrays hold the same 17 keys in the same
// ascending order, which makes a gap easy to spot when two of them are compared. The {0} is part
// of the text and has to survive translation.
constexpr StringEntry English[] = {
    {"AllFiles", "All Files"},
    {"AllPictureFiles", "All Picture Files."},
    {"ColorBlack", "Black"},
    {"ColorDarkGray", "Dark gray"},
    {"ColorLightGray", "Light gray"},
    {"ColorMediumGray", "Medium gray"},
    {"ColorOffWhite", "Off-white"},
    {"ColorSoftGreen", "Soft green"},
    {"ColorVeryLightBlue", "Very light blue"},
    {"ColorVeryLightWarm", "Very light warm"},
    {"ColorWhite", "White"},
    {"ExportAsImage", "Export as Image..."},
    {"OpenAppFormat", "Open {0}..."},
    {"SaveAsPreviewDefaults", "Use these choices for all previews"},
    {"SetBackgroundColor", "Set Background Color..."},
    {"Unset", "(Unset)"},
    {"Zoom", "Zoom..."},
};

// Here {0} opens the text, while in English it follows the verb. A caller therefore has to fill
// the placeholder of the whole text; joining a translated verb and a name would give the wrong
// word order. With the name Viewer, OpenAppFormat becomes "Viewer öffnen...".
constexpr StringEntry German[] = {
    {"AllFiles", "Alle Dateien"},
    {"AllPictureFiles", "Alle Bilddateien."},
    {"ColorBlack", "Schwarz"},
    {"ColorDarkGray", "Dunkelgrau"},
    {"ColorLightGray", "Hellgrau"},
    {"ColorMediumGray", "Mittelgrau"},
    {"ColorOffWhite", "Gebrochenes Weiß"},
    {"ColorSoftGreen", "Sanftes Grün"},
    {"ColorVeryLightBlue", "Sehr helles Blau"},
    {"ColorVeryLightWarm", "Sehr heller Warmton"},
    {"ColorWhite", "Weiß"},
    {"ExportAsImage", "Als Bild exportieren..."},
    {"OpenAppFormat", "{0} öffnen..."},
    {"SaveAsPreviewDefaults", "Diese Auswahl für alle Vorschauen verwenden"},
    {"SetBackgroundColor", "Hintergrundfarbe festlegen..."},
    {"Unset", "(Nicht festgelegt)"},
    {"Zoom", "Zoomen..."},
};

// In UTF-8 the á of "Cálido" takes two bytes, so the size of such a text counts bytes and not
// letters; cutting it at a fixed size could split a letter.
constexpr StringEntry Spanish[] = {
    {"AllFiles", "Todos los archivos"},
    {"AllPictureFiles", "Todos los archivos de imagen."},
    {"ColorBlack", "Negro"},
    {"ColorDarkGray", "Gris oscuro"},
    {"ColorLightGray", "Gris claro"},
    {"ColorMediumGray", "Gris medio"},
    {"ColorOffWhite", "Blanco roto"},
    {"ColorSoftGreen", "Verde suave"},
    {"ColorVeryLightBlue", "Azul muy claro"},
    {"ColorVeryLightWarm", "Cálido muy claro"},
    {"ColorWhite", "Blanco"},
    {"ExportAsImage", "Exportar como imagen..."},
    {"OpenAppFormat", "Abrir {0}..."},
    {"SaveAsPreviewDefaults", "Usar estas opciones en todas las vistas previas"},
    {"SetBackgroundColor", "Establecer color de fondo..."},
    {"Unset", "(Sin establecer)"},
    {"Zoom", "Zoom..."},
};

// Zoom has the same text as in English. Without the entry the fallback would give the same result,
// but the arrays would no longer hold the same keys.
constexpr StringEntry French[] = {
    {"AllFiles", "Tous les fichiers"},
    {"AllPictureFiles", "Tous les fichiers image."},
    {"ColorBlack", "Noir"},
    {"ColorDarkGray", "Gris foncé"},
    {"ColorLightGray", "Gris clair"},
    {"ColorMediumGray", "Gris moyen"},
    {"ColorOffWhite", "Blanc cassé"},
    {"ColorSoftGreen", "Vert doux"},
    {"ColorVeryLightBlue", "Bleu très clair"},
    {"ColorVeryLightWarm", "Ton chaud très clair"},
    {"ColorWhite", "Blanc"},
    {"ExportAsImage", "Exporter en image..."},
    {"OpenAppFormat", "Ouvrir {0}..."},
    {"SaveAsPreviewDefaults", "Utiliser ces choix pour tous les aperçus"},
    {"SetBackgroundColor", "Définir la couleur d'arrière-plan..."},
    {"Unset", "(Non défini)"},
    {"Zoom", "Zoom..."},
};

// Lookup treats an empty text as no text, so a label cannot be hidden by blanking its entry here;
// Find would go on to another text or to its warning-sign form.
constexpr StringEntry Italian[] = {
    {"AllFiles", "Tutti i file"},
    {"AllPictureFiles", "Tutti i file di immagine."},
    {"ColorBlack", "Nero"},
    {"ColorDarkGray", "Grigio scuro"},
    {"ColorLightGray", "Grigio chiaro"},
    {"ColorMediumGray", "Grigio medio"},
    {"ColorOffWhite", "Bianco sporco"},
    {"ColorSoftGreen", "Verde tenue"},
    {"ColorVeryLightBlue", "Blu molto chiaro"},
    {"ColorVeryLightWarm", "Tono caldo molto chiaro"},
    {"ColorWhite", "Bianco"},
    {"ExportAsImage", "Esporta come immagine..."},
    {"OpenAppFormat", "Apri {0}..."},
    {"SaveAsPreviewDefaults", "Usa queste scelte per tutte le anteprime"},
    {"SetBackgroundColor", "Imposta colore di sfondo..."},
    {"Unset", "(Non impostato)"},
    {"Zoom", "Zoom..."},
};

// The dots and the parentheses are the ASCII characters of the English array, not full-width
// forms, and a space parts {0} from the particle after it.
constexpr StringEntry Japanese[] = {
    {"AllFiles", "すべてのファイル"},
    {"AllPictureFiles", "すべての画像ファイル."},
    {"ColorBlack", "黒"},
    {"ColorDarkGray", "ダークグレー"},
    {"ColorLightGray", "ライトグレー"},
    {"ColorMediumGray", "ミディアムグレー"},
    {"ColorOffWhite", "オフホワイト"},
    {"ColorSoftGreen", "ソフトグリーン"},
    {"ColorVeryLightBlue", "ごく薄い青"},
    {"ColorVeryLightWarm", "ごく薄い暖色"},
    {"ColorWhite", "白"},
    {"ExportAsImage", "画像としてエクスポート..."},
    {"OpenAppFormat", "{0} を開く..."},
    {"SaveAsPreviewDefaults", "この選択をすべてのプレビューに使用する"},
    {"SetBackgroundColor", "背景色の設定..."},
    {"Unset", "(未設定)"},
    {"Zoom", "ズーム..."},
};

// The verb follows the placeholder, as in the German and Japanese arrays, so code cannot expect
// {0} at a fixed position.
constexpr StringEntry Dutch[] = {
    {"AllFiles", "Alle bestanden"},
    {"AllPictureFiles", "Alle afbeeldingsbestanden."},
    {"ColorBlack", "Zwart"},
    {"ColorDarkGray", "Donkergrijs"},
    {"ColorLightGray", "Lichtgrijs"},
    {"ColorMediumGray", "Middengrijs"},
    {"ColorOffWhite", "Gebroken wit"},
    {"ColorSoftGreen", "Zachtgroen"},
    {"ColorVeryLightBlue", "Zeer lichtblauw"},
    {"ColorVeryLightWarm", "Zeer licht warm"},
    {"ColorWhite", "Wit"},
    {"ExportAsImage", "Exporteren als afbeelding..."},
    {"OpenAppFormat", "{0} openen..."},
    {"SaveAsPreviewDefaults", "Deze keuzes voor alle voorbeelden gebruiken"},
    {"SetBackgroundColor", "Achtergrondkleur instellen..."},
    {"Unset", "(Niet ingesteld)"},
    {"Zoom", "Zoomen..."},
};

// Registered as pt-BR, with its region. There is no plain pt entry, so the fallback from pt-BR
// passes pt without a match and ends at the neutral texts.
constexpr StringEntry Portuguese[] = {
    {"AllFiles", "Todos os arquivos"},
    {"AllPictureFiles", "Todos os arquivos de imagem."},
    {"ColorBlack", "Preto"},
    {"ColorDarkGray", "Cinza-escuro"},
    {"ColorLightGray", "Cinza-claro"},
    {"ColorMediumGray", "Cinza médio"},
    {"ColorOffWhite", "Branco-gelo"},
    {"ColorSoftGreen", "Verde suave"},
    {"ColorVeryLightBlue", "Azul muito claro"},
    {"ColorVeryLightWarm", "Tom quente muito claro"},
    {"ColorWhite", "Branco"},
    {"ExportAsImage", "Exportar como imagem..."},
    {"OpenAppFormat", "Abrir {0}..."},
    {"SaveAsPreviewDefaults", "Usar estas opções em todas as visualizações"},
    {"SetBackgroundColor", "Definir cor de fundo..."},
    {"Unset", "(Não definido)"},
    {"Zoom", "Zoom..."},
};

// Registered by script (zh-Hans) and not by region; there is no plain zh entry beside it.
constexpr StringEntry Chinese[] = {
    {"AllFiles", "所有文件"},
    {"AllPictureFiles", "所有图片文件."},
    {"ColorBlack", "黑色"},
    {"ColorDarkGray", "深灰色"},
    {"ColorLightGray", "浅灰色"},
    {"ColorMediumGray", "中灰色"},
    {"ColorOffWhite", "米白色"},
    {"ColorSoftGreen", "柔和绿色"},
    {"ColorVeryLightBlue", "极浅蓝色"},
    {"ColorVeryLightWarm", "极浅暖色"},
    {"ColorWhite", "白色"},
    {"ExportAsImage", "导出为图像..."},
    {"OpenAppFormat", "打开 {0}..."},
    {"SaveAsPreviewDefaults", "将这些选择用于所有预览"},
    {"SetBackgroundColor", "设置背景颜色..."},
    {"Unset", "(未设置)"},
    {"Zoom", "缩放..."},
};

// Ties each culture name to its array. The size is written out: a tenth row without raising the 9
// does not compile, while a 9 left standing after a row is removed would add a blank last row,
// whose empty name equals that of the neutral culture. The spans point at the arrays above, which
// live as long as the program.
constexpr std::array<ShellCultureTable, 9> Cultures{{
    {"", English},
    {"de", German},
    {"es", Spanish},
    {"fr", French},
    {"it", Italian},
    {"ja", Japanese},
    {"nl", Dutch},
    {"pt-BR", Portuguese},
    {"zh-Hans", Chinese},
}};
}  // namespace

const ShellStringTable& ShellStrings::OwnTable() {
    // Holds only a span over Cultures, so nothing is copied. As a local static it is one object at
    // one address, and the reference or a pointer to it may be kept.
    static const ShellStringTable table{Cultures};
    return table;
}

}  // namespace tessaly::shell
