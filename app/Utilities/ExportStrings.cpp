// The texts of the export page. Each row holds one key in en-US, de, fr, es, it, nl, pt-BR, ja and
// zh-Hans, with the same placeholders in every language.
#include "app/Utilities/ExportStrings.h"

#include <mutex>

namespace tessaly::app {

namespace {

// clang-format off
constexpr StringRow Rows_[] = {
    {"ExportTitle", {"Export", "Exportieren", "Exporter", "Exportar", "Esporta", "Exporteren", "Exportar", "エクスポート", "导出"}},
    {"ExportViewCurrent", {"Current view", "Aktuelle Ansicht", "Vue actuelle", "Vista actual", "Vista corrente", "Huidige weergave", "Vista atual", "現在のビュー", "当前视图"}},
    {"ExportViewDefault", {"Default view", "Standardansicht", "Vue par défaut", "Vista predeterminada", "Vista predefinita", "Standaardweergave", "Vista padrão", "既定のビュー", "默认视图"}},
    {"ExportFolderMissing", {"The folder does not exist.", "Der Ordner existiert nicht.", "Le dossier n’existe pas.", "La carpeta no existe.", "La cartella non esiste.", "De map bestaat niet.", "A pasta não existe.", "フォルダーが存在しません。", "文件夹不存在。"}},
    {"ExportInkChosenName", {"Chosen colour", "Gewählte Farbe", "Couleur choisie", "Color elegido", "Colore scelto", "Gekozen kleur", "Cor escolhida", "選択した色", "所选颜色"}},
    {"ExportInkAutomaticName", {"Automatic (contrasts with the background)", "Automatisch (kontrastiert zum Hintergrund)", "Automatique (contraste avec l’arrière-plan)", "Automático (contrasta con el fondo)", "Automatico (in contrasto con lo sfondo)", "Automatisch (contrasteert met de achtergrond)", "Automática (contrasta com o fundo)", "自動（背景と対比）", "自动（与背景形成对比）"}},
    {"ExportVectorSeeThrough", {"The current view is see-through, so drawings are written as pictures.", "Die aktuelle Ansicht ist durchsichtig, daher werden Zeichnungen als Bilder geschrieben.", "La vue actuelle est transparente : les dessins sont écrits comme images.", "La vista actual es transparente, así que los dibujos se escriben como imágenes.", "La vista corrente è trasparente, quindi i disegni vengono scritti come immagini.", "De huidige weergave is doorzichtig, dus tekeningen worden als afbeeldingen geschreven.", "A vista atual é transparente, então os desenhos são gravados como imagens.", "現在のビューは透過表示のため、図面は画像として書き出されます。", "当前视图为透明，因此图纸将写为图片。"}},
    {"ExportVectorExploded", {"The current view is exploded, so its drawing is written as a picture.", "Die aktuelle Ansicht ist explodiert, daher wird ihre Zeichnung als Bild geschrieben.", "La vue actuelle est éclatée : son dessin est écrit comme image.", "La vista actual está explosionada, así que su dibujo se escribe como imagen.", "La vista corrente è esplosa, quindi il suo disegno viene scritto come immagine.", "De huidige weergave is uiteengetrokken, dus de tekening wordt als afbeelding geschreven.", "A vista atual está explodida, então seu desenho é gravado como imagem.", "現在のビューは分解表示のため、その図面は画像として書き出されます。", "当前视图为爆炸视图，因此其图纸将写为图片。"}},
    {"ExportVectorAsPicture", {"Drawings are written as pictures.", "Zeichnungen werden als Bilder geschrieben.", "Les dessins sont écrits comme images.", "Los dibujos se escriben como imágenes.", "I disegni vengono scritti come immagini.", "Tekeningen worden als afbeeldingen geschreven.", "Os desenhos são gravados como imagens.", "図面は画像として書き出されます。", "图纸将写为图片。"}},
    {"ExportVectorAsShapes", {"Drawings are written as shapes, however large the model.", "Zeichnungen werden als Formen geschrieben, egal wie groß das Modell ist.", "Les dessins sont écrits en formes, quelle que soit la taille du modèle.", "Los dibujos se escriben como formas, sea cual sea el tamaño del modelo.", "I disegni vengono scritti come forme, qualunque sia la dimensione del modello.", "Tekeningen worden als vormen geschreven, hoe groot het model ook is.", "Os desenhos são gravados como formas, qualquer que seja o tamanho do modelo.", "モデルの大きさにかかわらず、図面は図形として書き出されます。", "无论模型多大，图纸都将写为形状。"}},
    {"ExportVectorLimitFormat", {"The model has {0:N0} primitives, more than the limit: drawings are written as pictures.", "Das Modell hat {0:N0} Grundelemente, mehr als die Grenze: Zeichnungen werden als Bilder geschrieben.", "Le modèle compte {0:N0} primitives, plus que la limite : les dessins sont écrits comme images.", "El modelo tiene {0:N0} primitivas, más que el límite: los dibujos se escriben como imágenes.", "Il modello ha {0:N0} primitive, più del limite: i disegni vengono scritti come immagini.", "Het model heeft {0:N0} primitieven, meer dan de limiet: tekeningen worden als afbeeldingen geschreven.", "O modelo tem {0:N0} primitivas, mais que o limite: os desenhos são gravados como imagens.", "モデルのプリミティブは {0:N0} 個で上限を超えるため、図面は画像として書き出されます。", "模型有 {0:N0} 个图元，超过上限：图纸将写为图片。"}},
    {"ExportVectorShapes", {"Drawings are written as shapes.", "Zeichnungen werden als Formen geschrieben.", "Les dessins sont écrits en formes.", "Los dibujos se escriben como formas.", "I disegni vengono scritti come forme.", "Tekeningen worden als vormen geschreven.", "Os desenhos são gravados como formas.", "図面は図形として書き出されます。", "图纸将写为形状。"}},
    {"ExportErrorNoFolder", {"Choose a folder.", "Wählen Sie einen Ordner.", "Choisissez un dossier.", "Elija una carpeta.", "Scegli una cartella.", "Kies een map.", "Escolha uma pasta.", "フォルダーを選択してください。", "请选择文件夹。"}},
    {"ExportErrorNoPattern", {"Enter a file name.", "Geben Sie einen Dateinamen ein.", "Saisissez un nom de fichier.", "Escriba un nombre de archivo.", "Inserisci un nome file.", "Voer een bestandsnaam in.", "Digite um nome de arquivo.", "ファイル名を入力してください。", "请输入文件名。"}},
    {"ExportErrorNoView", {"Choose at least one view.", "Wählen Sie mindestens eine Ansicht.", "Choisissez au moins une vue.", "Elija al menos una vista.", "Scegli almeno una vista.", "Kies ten minste één weergave.", "Escolha pelo menos uma vista.", "ビューを 1 つ以上選択してください。", "请至少选择一个视图。"}},
    {"ExportErrorNoSize", {"Enter at least one size from 1 to 16384.", "Geben Sie mindestens eine Größe von 1 bis 16384 ein.", "Saisissez au moins une taille de 1 à 16384.", "Escriba al menos un tamaño de 1 a 16384.", "Inserisci almeno una dimensione da 1 a 16384.", "Voer ten minste één grootte van 1 tot 16384 in.", "Digite pelo menos um tamanho de 1 a 16384.", "1～16384 のサイズを 1 つ以上入力してください。", "请至少输入一个 1 到 16384 之间的尺寸。"}},
    {"ExportErrorViewToken", {"With several views the file name needs {view}.", "Bei mehreren Ansichten braucht der Dateiname {view}.", "Avec plusieurs vues, le nom de fichier doit contenir {view}.", "Con varias vistas, el nombre de archivo necesita {view}.", "Con più viste il nome file deve contenere {view}.", "Bij meerdere weergaven moet de bestandsnaam {view} bevatten.", "Com várias vistas, o nome do arquivo precisa de {view}.", "複数のビューではファイル名に {view} が必要です。", "选择多个视图时，文件名需要包含 {view}。"}},
    {"ExportErrorSizeToken", {"With several sizes the file name needs {size}.", "Bei mehreren Größen braucht der Dateiname {size}.", "Avec plusieurs tailles, le nom de fichier doit contenir {size}.", "Con varios tamaños, el nombre de archivo necesita {size}.", "Con più dimensioni il nome file deve contenere {size}.", "Bij meerdere groottes moet de bestandsnaam {size} bevatten.", "Com vários tamanhos, o nome do arquivo precisa de {size}.", "複数のサイズではファイル名に {size} が必要です。", "选择多个尺寸时，文件名需要包含 {size}。"}},
    {"ExportErrorNoWriter", {"No writer can write this model format.", "Für dieses Modellformat gibt es keinen Schreiber.", "Aucun module ne sait écrire ce format de modèle.", "Ningún escritor puede escribir este formato de modelo.", "Nessun writer può scrivere questo formato di modello.", "Geen schrijver kan deze modelindeling schrijven.", "Nenhum gravador pode gravar este formato de modelo.", "このモデル形式を書き出せるライターがありません。", "没有可写入此模型格式的写入器。"}},
    {"ExportStyleTokenShaded", {"shaded", "schattiert", "ombre", "sombreado", "ombreggiato", "gearceerd", "sombreado", "シェーディング", "着色"}},
    {"ExportStyleTokenOutline", {"outline", "umriss", "contour", "contorno", "contorno", "omtrek", "contorno", "輪郭", "轮廓"}},
    {"ExportStyleTokenBoth", {"outline-shaded", "umriss-schattiert", "contour-ombre", "contorno-sombreado", "contorno-ombreggiato", "omtrek-gearceerd", "contorno-sombreado", "輪郭-シェーディング", "轮廓-着色"}},
    {"ExportPointsToken", {"points", "punkte", "points", "puntos", "punti", "punten", "pontos", "点", "点"}},
    {"ExportWireframeTokenOn", {"wireframe", "drahtgitter", "filaire", "alambrico", "wireframe", "draadmodel", "aramado", "ワイヤーフレーム", "线框"}},
    {"ExportWireframeTokenOff", {"solid", "voll", "plein", "solido", "pieno", "vol", "solido", "ソリッド", "实体"}},
    {"ExportSampleFormat", {"File name: {0}", "Dateiname: {0}", "Nom de fichier : {0}", "Nombre de archivo: {0}", "Nome file: {0}", "Bestandsnaam: {0}", "Nome do arquivo: {0}", "ファイル名: {0}", "文件名：{0}"}},
    {"ExportWorking", {"Exporting…", "Wird exportiert…", "Exportation…", "Exportando…", "Esportazione…", "Bezig met exporteren…", "Exportando…", "エクスポートしています…", "正在导出…"}},
    {"ExportFailedFormat", {"The export failed: {0}", "Der Export ist fehlgeschlagen: {0}", "L’exportation a échoué : {0}", "La exportación falló: {0}", "Esportazione non riuscita: {0}", "Het exporteren is mislukt: {0}", "A exportação falhou: {0}", "エクスポートに失敗しました: {0}", "导出失败：{0}"}},
    {"ExportNothingWritten", {"Nothing was written: every file already exists and replacing is off.", "Nichts wurde geschrieben: Alle Dateien existieren bereits und Ersetzen ist aus.", "Rien n’a été écrit : tous les fichiers existent déjà et le remplacement est désactivé.", "No se escribió nada: todos los archivos ya existen y el reemplazo está desactivado.", "Non è stato scritto nulla: tutti i file esistono già e la sostituzione è disattivata.", "Er is niets geschreven: alle bestanden bestaan al en vervangen staat uit.", "Nada foi gravado: todos os arquivos já existem e a substituição está desativada.", "何も書き出されませんでした。すべてのファイルが既に存在し、置き換えがオフです。", "未写入任何内容：所有文件均已存在且替换已关闭。"}},
    {"ExportSkippedFormat", {"{0} files written. Skipped because they already exist: {1}.", "{0} Dateien geschrieben. Übersprungen, weil bereits vorhanden: {1}.", "{0} fichiers écrits. Ignorés car déjà présents : {1}.", "{0} archivos escritos. Omitidos porque ya existen: {1}.", "{0} file scritti. Saltati perché già presenti: {1}.", "{0} bestanden geschreven. Overgeslagen omdat ze al bestaan: {1}.", "{0} arquivos gravados. Ignorados porque já existem: {1}.", "{0} 個のファイルを書き出し、既に存在する {1} 個をスキップしました。", "已写入 {0} 个文件，跳过 {1} 个已存在的文件。"}},
    {"ExportSkippedFormat.One", {"{0} file written. Skipped because they already exist: {1}.", "{0} Datei geschrieben. Übersprungen, weil bereits vorhanden: {1}.", "{0} fichier écrit. Ignorés car déjà présents : {1}.", "{0} archivo escrito. Omitidos porque ya existen: {1}.", "{0} file scritto. Saltati perché già presenti: {1}.", "{0} bestand geschreven. Overgeslagen omdat ze al bestaan: {1}.", "{0} arquivo gravado. Ignorados porque já existem: {1}.", "{0} 個のファイルを書き出し、既に存在する {1} 個をスキップしました。", "已写入 {0} 个文件，跳过 {1} 个已存在的文件。"}},
    {"ExportSucceededWithFilesFormat", {"{0} files written to {1}, with {2}.", "{0} Dateien nach {1} geschrieben, mit {2}.", "{0} fichiers écrits dans {1}, avec {2}.", "{0} archivos escritos en {1}, con {2}.", "{0} file scritti in {1}, con {2}.", "{0} bestanden geschreven naar {1}, met {2}.", "{0} arquivos gravados em {1}, com {2}.", "{0} 個のファイルを {1} に書き出しました（{2} を含む）。", "已将 {0} 个文件写入 {1}，另有 {2}。"}},
    {"ExportSucceededWithFilesFormat.One", {"{0} file written to {1}, with {2}.", "{0} Datei nach {1} geschrieben, mit {2}.", "{0} fichier écrit dans {1}, avec {2}.", "{0} archivo escrito en {1}, con {2}.", "{0} file scritto in {1}, con {2}.", "{0} bestand geschreven naar {1}, met {2}.", "{0} arquivo gravado em {1}, com {2}.", "{0} 個のファイルを {1} に書き出しました（{2} を含む）。", "已将 {0} 个文件写入 {1}，另有 {2}。"}},
    {"ExportSucceededFormat", {"{0} files written to {1}.", "{0} Dateien nach {1} geschrieben.", "{0} fichiers écrits dans {1}.", "{0} archivos escritos en {1}.", "{0} file scritti in {1}.", "{0} bestanden geschreven naar {1}.", "{0} arquivos gravados em {1}.", "{0} 個のファイルを {1} に書き出しました。", "已将 {0} 个文件写入 {1}。"}},
    {"ExportSucceededFormat.One", {"{0} file written to {1}.", "{0} Datei nach {1} geschrieben.", "{0} fichier écrit dans {1}.", "{0} archivo escrito en {1}.", "{0} file scritto in {1}.", "{0} bestand geschreven naar {1}.", "{0} arquivo gravado em {1}.", "{0} 個のファイルを {1} に書き出しました。", "已将 {0} 个文件写入 {1}。"}},
    {"ExportMoreFilesFormat", {"{0} and {1} more", "{0} und {1} weitere", "{0} et {1} de plus", "{0} y {1} más", "{0} e altri {1}", "{0} en nog {1}", "{0} e mais {1}", "{0} ほか {1} 個", "{0} 及另外 {1} 个"}},
    {"ExportEmpty", {"Open a model to export it.", "Öffnen Sie ein Modell, um es zu exportieren.", "Ouvrez un modèle pour l’exporter.", "Abra un modelo para exportarlo.", "Apri un modello per esportarlo.", "Open een model om het te exporteren.", "Abra um modelo para exportá-lo.", "エクスポートするにはモデルを開いてください。", "请打开模型以将其导出。"}},
    {"ExportOpen", {"Open…", "Öffnen…", "Ouvrir…", "Abrir…", "Apri…", "Openen…", "Abrir…", "開く…", "打开…"}},
    {"ExportKind", {"Export as", "Exportieren als", "Exporter en", "Exportar como", "Esporta come", "Exporteren als", "Exportar como", "エクスポート形式", "导出为"}},
    {"ExportKindImages", {"Pictures", "Bilder", "Images", "Imágenes", "Immagini", "Afbeeldingen", "Imagens", "画像", "图片"}},
    {"ExportKindPdf", {"PDF drawing", "PDF-Zeichnung", "Dessin PDF", "Dibujo PDF", "Disegno PDF", "PDF-tekening", "Desenho PDF", "PDF 図面", "PDF 图纸"}},
    {"ExportKindSvg", {"SVG drawing", "SVG-Zeichnung", "Dessin SVG", "Dibujo SVG", "Disegno SVG", "SVG-tekening", "Desenho SVG", "SVG 図面", "SVG 图纸"}},
    {"ExportKindModel", {"Model file", "Modelldatei", "Fichier de modèle", "Archivo de modelo", "File modello", "Modelbestand", "Arquivo de modelo", "モデル ファイル", "模型文件"}},
    {"ExportKindDxf", {"DXF drawing", "DXF-Zeichnung", "Dessin DXF", "Dibujo DXF", "Disegno DXF", "DXF-tekening", "Desenho DXF", "DXF 図面", "DXF 图纸"}},
    {"ExportKindDwg", {"DWG drawing", "DWG-Zeichnung", "Dessin DWG", "Dibujo DWG", "Disegno DWG", "DWG-tekening", "Desenho DWG", "DWG 図面", "DWG 图纸"}},
    {"ExportFolder", {"Folder", "Ordner", "Dossier", "Carpeta", "Cartella", "Map", "Pasta", "フォルダー", "文件夹"}},
    {"ExportBrowse", {"Browse…", "Durchsuchen…", "Parcourir…", "Examinar…", "Sfoglia…", "Bladeren…", "Procurar…", "参照…", "浏览…"}},
    {"ExportBrowseTitle", {"Choose the export folder", "Exportordner wählen", "Choisir le dossier d’exportation", "Elegir la carpeta de exportación", "Scegli la cartella di esportazione", "Exportmap kiezen", "Escolher a pasta de exportação", "エクスポート先フォルダーの選択", "选择导出文件夹"}},
    {"ExportOpenFolder", {"Open folder", "Ordner öffnen", "Ouvrir le dossier", "Abrir carpeta", "Apri cartella", "Map openen", "Abrir pasta", "フォルダーを開く", "打开文件夹"}},
    {"ExportPattern", {"File name", "Dateiname", "Nom de fichier", "Nombre de archivo", "Nome file", "Bestandsnaam", "Nome do arquivo", "ファイル名", "文件名"}},
    {"ExportPatternHint", {"Tokens: {name} {view} {size} {style} {wireframe} {format} {folder} {object} {date} {time}", "Platzhalter: {name} {view} {size} {style} {wireframe} {format} {folder} {object} {date} {time}", "Jetons : {name} {view} {size} {style} {wireframe} {format} {folder} {object} {date} {time}", "Marcadores: {name} {view} {size} {style} {wireframe} {format} {folder} {object} {date} {time}", "Segnaposto: {name} {view} {size} {style} {wireframe} {format} {folder} {object} {date} {time}", "Tokens: {name} {view} {size} {style} {wireframe} {format} {folder} {object} {date} {time}", "Marcadores: {name} {view} {size} {style} {wireframe} {format} {folder} {object} {date} {time}", "トークン: {name} {view} {size} {style} {wireframe} {format} {folder} {object} {date} {time}", "标记：{name} {view} {size} {style} {wireframe} {format} {folder} {object} {date} {time}"}},
    {"ExportSizes", {"Sizes in pixels", "Größen in Pixeln", "Tailles en pixels", "Tamaños en píxeles", "Dimensioni in pixel", "Afmetingen in pixels", "Tamanhos em pixels", "サイズ (ピクセル)", "尺寸（像素）"}},
    {"ExportSizesPoints", {"Sizes in points", "Größen in Punkt", "Tailles en points", "Tamaños en puntos", "Dimensioni in punti", "Afmetingen in punten", "Tamanhos em pontos", "サイズ (ポイント)", "尺寸（磅）"}},
    {"ExportSizesHint", {"Separated by commas, for example 512, 1024", "Durch Kommas getrennt, zum Beispiel 512, 1024", "Séparées par des virgules, par exemple 512, 1024", "Separados por comas, por ejemplo 512, 1024", "Separate da virgole, per esempio 512, 1024", "Gescheiden door komma’s, bijvoorbeeld 512, 1024", "Separados por vírgulas, por exemplo 512, 1024", "カンマ区切り、例: 512, 1024", "以逗号分隔，例如 512, 1024"}},
    {"ExportImageFormat", {"Picture format", "Bildformat", "Format d’image", "Formato de imagen", "Formato immagine", "Afbeeldingsindeling", "Formato de imagem", "画像形式", "图片格式"}},
    {"ExportModelFormat", {"Model format", "Modellformat", "Format du modèle", "Formato de modelo", "Formato modello", "Modelindeling", "Formato do modelo", "モデル形式", "模型格式"}},
    {"ExportBinary", {"Binary file", "Binärdatei", "Fichier binaire", "Archivo binario", "File binario", "Binair bestand", "Arquivo binário", "バイナリ ファイル", "二进制文件"}},
    {"ExportViews", {"Views", "Ansichten", "Vues", "Vistas", "Viste", "Weergaven", "Vistas", "ビュー", "视图"}},
    {"ExportStyle", {"Drawing style", "Zeichenstil", "Style de dessin", "Estilo de dibujo", "Stile di disegno", "Tekenstijl", "Estilo de desenho", "描画スタイル", "绘制样式"}},
    {"ExportStyleReplaced", {"Wireframe and points replace the drawing style.", "Drahtgitter und Punkte ersetzen den Zeichenstil.", "Le filaire et les points remplacent le style de dessin.", "El alámbrico y los puntos sustituyen el estilo de dibujo.", "Wireframe e punti sostituiscono lo stile di disegno.", "Draadmodel en punten vervangen de tekenstijl.", "Aramado e pontos substituem o estilo de desenho.", "ワイヤーフレームと点は描画スタイルの代わりになります。", "线框和点将替代绘制样式。"}},
    {"ExportCrease", {"Crease angle (°)", "Knickwinkel (°)", "Angle d’arête (°)", "Ángulo de pliegue (°)", "Angolo di piega (°)", "Knikhoek (°)", "Ângulo de vinco (°)", "折り目の角度（°）", "折痕角度（°）"}},
    {"ExportLineWidth", {"Line width", "Linienbreite", "Épaisseur de trait", "Grosor de línea", "Spessore linea", "Lijndikte", "Espessura da linha", "線の幅", "线宽"}},
    {"ExportLineWidthAutomatic", {"Automatic", "Automatisch", "Automatique", "Automático", "Automatica", "Automatisch", "Automática", "自動", "自动"}},
    {"ExportInk", {"Line colour", "Linienfarbe", "Couleur du trait", "Color de línea", "Colore linea", "Lijnkleur", "Cor da linha", "線の色", "线条颜色"}},
    {"ExportInkAutomatic", {"Automatic colour", "Automatische Farbe", "Couleur automatique", "Color automático", "Colore automatico", "Automatische kleur", "Cor automática", "自動の色", "自动颜色"}},
    {"ExportVectorContent", {"Drawing content", "Zeichnungsinhalt", "Contenu du dessin", "Contenido del dibujo", "Contenuto del disegno", "Tekeninginhoud", "Conteúdo do desenho", "図面の内容", "图纸内容"}},
    {"ExportVectorAutomatic", {"Automatic", "Automatisch", "Automatique", "Automático", "Automatico", "Automatisch", "Automático", "自動", "自动"}},
    {"ExportVectorShapesItem", {"Shapes", "Formen", "Formes", "Formas", "Forme", "Vormen", "Formas", "図形", "形状"}},
    {"ExportVectorPictureItem", {"Picture", "Bild", "Image", "Imagen", "Immagine", "Afbeelding", "Imagem", "画像", "图片"}},
    {"ExportVectorLimit", {"Shape limit", "Formengrenze", "Limite de formes", "Límite de formas", "Limite di forme", "Vormlimiet", "Limite de formas", "図形の上限", "图形上限"}},
    {"ExportCadContent", {"Content", "Inhalt", "Contenu", "Contenido", "Contenuto", "Inhoud", "Conteúdo", "内容", "内容"}},
    {"ExportCadMeshes", {"3D meshes", "3D-Netze", "Maillages 3D", "Mallas 3D", "Mesh 3D", "3D-meshes", "Malhas 3D", "3D メッシュ", "3D 网格"}},
    {"ExportCadFlat", {"Flat projected view", "Flache Projektion", "Vue projetée à plat", "Vista proyectada plana", "Vista proiettata piana", "Platte projectie", "Vista projetada plana", "平面投影ビュー", "平面投影视图"}},
    {"ExportCadUnits", {"Units", "Einheiten", "Unités", "Unidades", "Unità", "Eenheden", "Unidades", "単位", "单位"}},
    {"ExportCadMillimetres", {"Millimetres", "Millimeter", "Millimètres", "Milímetros", "Millimetri", "Millimeter", "Milímetros", "ミリメートル", "毫米"}},
    {"ExportCadInches", {"Inches", "Zoll", "Pouces", "Pulgadas", "Pollici", "Inch", "Polegadas", "インチ", "英寸"}},
    {"ExportCadVersion", {"File version", "Dateiversion", "Version du fichier", "Versión de archivo", "Versione file", "Bestandsversie", "Versão do arquivo", "ファイル バージョン", "文件版本"}},
    {"ExportCadBinary", {"Binary DXF", "Binäres DXF", "DXF binaire", "DXF binario", "DXF binario", "Binaire DXF", "DXF binário", "バイナリ DXF", "二进制 DXF"}},
    {"ExportCadMonochrome", {"Black and white", "Schwarzweiß", "Noir et blanc", "Blanco y negro", "Bianco e nero", "Zwart-wit", "Preto e branco", "白黒", "黑白"}},
    {"ExportCadSeparate", {"One file per object", "Eine Datei je Objekt", "Un fichier par objet", "Un archivo por objeto", "Un file per oggetto", "Eén bestand per object", "Um arquivo por objeto", "オブジェクトごとに 1 ファイル", "每个对象一个文件"}},
    {"ExportOverwrite", {"Replace existing files", "Vorhandene Dateien ersetzen", "Remplacer les fichiers existants", "Reemplazar archivos existentes", "Sostituisci i file esistenti", "Bestaande bestanden vervangen", "Substituir arquivos existentes", "既存のファイルを置き換える", "替换现有文件"}},
    {"ExportTransparent", {"Transparent background", "Transparenter Hintergrund", "Arrière-plan transparent", "Fondo transparente", "Sfondo trasparente", "Transparante achtergrond", "Fundo transparente", "透明な背景", "透明背景"}},
    {"ExportIncludeMetadata", {"Include document information", "Dokumentinformationen einbeziehen", "Inclure les informations du document", "Incluir información del documento", "Includi le informazioni del documento", "Documentgegevens opnemen", "Incluir informações do documento", "ドキュメント情報を含める", "包含文档信息"}},
    {"ExportButton", {"Export", "Exportieren", "Exporter", "Exportar", "Esporta", "Exporteren", "Exportar", "エクスポート", "导出"}},
    {"ExportPreview", {"Preview", "Vorschau", "Aperçu", "Vista previa", "Anteprima", "Voorbeeld", "Visualização", "プレビュー", "预览"}},
};
// clang-format on

}  // namespace

// Gives read access to the table without registering it, so the texts can be examined without
// touching the shared string tables. The rows come in the order they are written above, grouped by
// use and not sorted by key, so finding a key takes a scan and not a binary search. A key ending
// in ".One" holds the wording for a count of one: "ExportSucceededFormat" reads "{0} files written
// to {1}." and its ".One" row reads "{0} file written to {1}.". Such a pair has to be changed
// together.
std::span<const StringRow> ExportStrings::Rows() {
    // The span takes its length from the array, so a row added to the table is included without a
    // count to update. It points into a constant with static lifetime, which means callers may
    // keep the span and must not free it. Names in braces such as {view} and {size} are part of
    // the text shown to the user, naming the file name tokens to type, and so stay untranslated in
    // every language; numbered ones such as {0} are places for values.
    return Rows_;
}

// Makes the export texts available to lookups by key, so it has to run before the first lookup of
// an "Export" key that expects to find them. Calling it from several places is fine: the first
// call does the work and later ones return without registering the rows again. It hands over the
// same array that Rows exposes, so both see identical texts.
void ExportStrings::Register() {
    // Static, so all calls share one flag for the life of the program. A non-static flag would be
    // new on each call and the table would be registered every time.
    static std::once_flag once;
    // If two threads arrive together, one registers and the other waits here until that is
    // finished, so the rows are registered by the time either call returns. If the registration
    // throws, the exception reaches the caller and the flag stays unset, so the next call tries
    // again. The lambda captures nothing because the table is at namespace scope.
    std::call_once(once, [] { StringRows::Register(Rows_); });
}

}  // namespace tessaly::app
