// The texts of the document page, the 3D view, the property sheet and the toasts in the nine
// languages. Each row holds one key in en-US, de, fr, es, it, nl, pt-BR, ja and zh-Hans, with the
// same placeholders in every language.
#include "app/Utilities/DocumentStrings.h"

#include <mutex>

namespace tessaly::app {

namespace {

// clang-format off
constexpr StringRow Table[] = {
    {"DocumentPageTitle", {"Document", "Dokument", "Document", "Documento", "Documento", "Document", "Documento", "ドキュメント", "文档"}},
    {"DocumentLoadFailed", {"The model could not be loaded.", "Das Modell konnte nicht geladen werden.", "Le modèle n’a pas pu être chargé.", "No se pudo cargar el modelo.", "Impossibile caricare il modello.", "Het model kon niet worden geladen.", "Não foi possível carregar o modelo.", "モデルを読み込めませんでした。", "无法加载模型。"}},
    {"DocumentLoadFailedDetailFormat", {"{0} ({1})", "{0} ({1})", "{0} ({1})", "{0} ({1})", "{0} ({1})", "{0} ({1})", "{0} ({1})", "{0}（{1}）", "{0}（{1}）"}},
    {"DocumentProblemsTitle", {"Problems while loading", "Probleme beim Laden", "Problèmes au chargement", "Problemas al cargar", "Problemi durante il caricamento", "Problemen bij het laden", "Problemas ao carregar", "読み込み時の問題", "加载时的问题"}},
    {"DocumentPropertiesTitle", {"Model properties", "Modelleigenschaften", "Propriétés du modèle", "Propiedades del modelo", "Proprietà del modello", "Modeleigenschappen", "Propriedades do modelo", "モデルのプロパティ", "模型属性"}},
    {"DocumentPartialProblems", {"The model was loaded with problems.", "Das Modell wurde mit Problemen geladen.", "Le modèle a été chargé avec des problèmes.", "El modelo se cargó con problemas.", "Il modello è stato caricato con problemi.", "Het model is met problemen geladen.", "O modelo foi carregado com problemas.", "モデルは問題ありで読み込まれました。", "模型已加载，但存在问题。"}},
    {"DocumentShowProblems", {"Show problems", "Probleme anzeigen", "Afficher les problèmes", "Mostrar problemas", "Mostra problemi", "Problemen tonen", "Mostrar problemas", "問題を表示", "显示问题"}},
    {"DocumentOpen", {"Open", "Öffnen", "Ouvrir", "Abrir", "Apri", "Openen", "Abrir", "開く", "打开"}},
    {"DocumentClose", {"Close", "Schließen", "Fermer", "Cerrar", "Chiudi", "Sluiten", "Fechar", "閉じる", "关闭"}},
    {"DocumentProperties", {"Properties", "Eigenschaften", "Propriétés", "Propiedades", "Proprietà", "Eigenschappen", "Propriedades", "プロパティ", "属性"}},
    {"DocumentResetView", {"Reset view", "Ansicht zurücksetzen", "Réinitialiser la vue", "Restablecer vista", "Ripristina vista", "Weergave herstellen", "Redefinir vista", "ビューをリセット", "重置视图"}},
    {"DocumentFitBoth", {"Fit", "Einpassen", "Ajuster", "Ajustar", "Adatta", "Passend", "Ajustar", "全体表示", "适应"}},
    {"DocumentFitWidth", {"Fit width", "Breite einpassen", "Ajuster la largeur", "Ajustar ancho", "Adatta larghezza", "Breedte passend", "Ajustar largura", "幅に合わせる", "适应宽度"}},
    {"DocumentFitHeight", {"Fit height", "Höhe einpassen", "Ajuster la hauteur", "Ajustar alto", "Adatta altezza", "Hoogte passend", "Ajustar altura", "高さに合わせる", "适应高度"}},
    {"DocumentFourViews", {"Four views", "Vier Ansichten", "Quatre vues", "Cuatro vistas", "Quattro viste", "Vier weergaven", "Quatro vistas", "4 ビュー", "四视图"}},
    {"DocumentShowMenu", {"Show", "Anzeigen", "Afficher", "Mostrar", "Mostra", "Tonen", "Mostrar", "表示", "显示"}},
    {"DocumentOutlineMenu", {"Outline", "Umriss", "Contour", "Contorno", "Contorno", "Omtrek", "Contorno", "輪郭", "轮廓"}},
    {"DocumentUpMenu", {"Up direction", "Oben-Richtung", "Direction haut", "Dirección arriba", "Direzione alto", "Richting boven", "Direção para cima", "上方向", "向上方向"}},
    {"DocumentBackground", {"Background…", "Hintergrund…", "Arrière-plan…", "Fondo…", "Sfondo…", "Achtergrond…", "Fundo…", "背景…", "背景…"}},
    {"DocumentBackgroundTheme", {"Background follows the theme", "Hintergrund folgt dem Design", "L’arrière-plan suit le thème", "El fondo sigue el tema", "Lo sfondo segue il tema", "Achtergrond volgt het thema", "O fundo segue o tema", "背景をテーマに合わせる", "背景跟随主题"}},
    {"DocumentZoom", {"Zoom", "Zoom", "Zoom", "Zoom", "Zoom", "Zoom", "Zoom", "ズーム", "缩放"}},
    {"ShowWireframe", {"Wireframe", "Drahtgitter", "Filaire", "Alámbrico", "Wireframe", "Draadmodel", "Aramado", "ワイヤーフレーム", "线框"}},
    {"ShowPoints", {"Points", "Punkte", "Points", "Puntos", "Punti", "Punten", "Pontos", "点", "点"}},
    {"ShowSurfaceColors", {"Surface colours", "Flächenfarben", "Couleurs des surfaces", "Colores de superficies", "Colori delle superfici", "Vlakkleuren", "Cores das superfícies", "面の色", "曲面颜色"}},
    {"ShowPartColors", {"Part colours", "Teilefarben", "Couleurs des pièces", "Colores de piezas", "Colori delle parti", "Onderdeelkleuren", "Cores das peças", "部品の色", "零件颜色"}},
    {"ShowGrid", {"Grid", "Raster", "Grille", "Cuadrícula", "Griglia", "Raster", "Grade", "グリッド", "网格"}},
    {"ShowOrientationCube", {"Orientation cube", "Orientierungswürfel", "Cube d’orientation", "Cubo de orientación", "Cubo di orientamento", "Oriëntatiekubus", "Cubo de orientação", "方向キューブ", "方向立方体"}},
    {"ShowGroundShadow", {"Ground shadow", "Bodenschatten", "Ombre au sol", "Sombra en el suelo", "Ombra a terra", "Grondschaduw", "Sombra no chão", "床の影", "地面阴影"}},
    {"ShowMatteSurfaces", {"Matte surfaces", "Matte Flächen", "Surfaces mates", "Superficies mate", "Superfici opache", "Matte vlakken", "Superfícies foscas", "つや消し面", "哑光表面"}},
    {"ShowAnnotations", {"Annotations", "Anmerkungen", "Annotations", "Anotaciones", "Annotazioni", "Annotaties", "Anotações", "注記", "注释"}},
    {"ShowHoverHighlight", {"Hover highlight", "Hervorhebung unter dem Zeiger", "Surbrillance au survol", "Resaltado al pasar", "Evidenzia al passaggio", "Markeren bij aanwijzen", "Realce ao passar", "ホバー強調表示", "悬停高亮"}},
    {"ShowShowcase", {"Showcase", "Vorführung", "Présentation", "Presentación", "Presentazione", "Presentatie", "Apresentação", "ショーケース", "展示"}},
    {"StyleShaded", {"Shaded", "Schattiert", "Ombré", "Sombreado", "Ombreggiato", "Gearceerd", "Sombreado", "シェーディング", "着色"}},
    {"StyleOutline", {"Outline", "Umriss", "Contour", "Contorno", "Contorno", "Omtrek", "Contorno", "輪郭", "轮廓"}},
    {"StyleOutlineOverSurfaces", {"Outline over surfaces", "Umriss über Flächen", "Contour sur les surfaces", "Contorno sobre superficies", "Contorno sulle superfici", "Omtrek over vlakken", "Contorno sobre superfícies", "面の上に輪郭", "曲面上的轮廓"}},
    {"OutlineWeighting", {"Weighted outline", "Gewichteter Umriss", "Contour pondéré", "Contorno ponderado", "Contorno ponderato", "Gewogen omtrek", "Contorno ponderado", "輪郭の太さを調整", "加权轮廓"}},
    {"OutlineAutoColor", {"Automatic outline colour", "Automatische Umrissfarbe", "Couleur de contour automatique", "Color de contorno automático", "Colore del contorno automatico", "Automatische omtrekkleur", "Cor do contorno automática", "輪郭の色を自動", "自动轮廓颜色"}},
    {"OutlineColor", {"Outline colour…", "Umrissfarbe…", "Couleur du contour…", "Color del contorno…", "Colore del contorno…", "Omtrekkleur…", "Cor do contorno…", "輪郭の色…", "轮廓颜色…"}},
    {"OutlineAutoWidth", {"Automatic outline width", "Automatische Umrissbreite", "Largeur de contour automatique", "Ancho de contorno automático", "Spessore del contorno automatico", "Automatische omtrekbreedte", "Largura do contorno automática", "輪郭の幅を自動", "自动轮廓宽度"}},
    {"OutlineWidth", {"Outline width", "Umrissbreite", "Largeur du contour", "Ancho del contorno", "Spessore del contorno", "Omtrekbreedte", "Largura do contorno", "輪郭の幅", "轮廓宽度"}},
    {"UpAutomatic", {"Automatic", "Automatisch", "Automatique", "Automático", "Automatico", "Automatisch", "Automático", "自動", "自动"}},
    {"UpPositiveZ", {"+Z up", "+Z oben", "+Z en haut", "+Z arriba", "+Z in alto", "+Z boven", "+Z para cima", "+Z が上", "+Z 向上"}},
    {"UpNegativeZ", {"−Z up", "−Z oben", "−Z en haut", "−Z arriba", "−Z in alto", "−Z boven", "−Z para cima", "−Z が上", "−Z 向上"}},
    {"UpPositiveY", {"+Y up", "+Y oben", "+Y en haut", "+Y arriba", "+Y in alto", "+Y boven", "+Y para cima", "+Y が上", "+Y 向上"}},
    {"UpNegativeY", {"−Y up", "−Y oben", "−Y en haut", "−Y arriba", "−Y in alto", "−Y boven", "−Y para cima", "−Y が上", "−Y 向上"}},
    {"UpPositiveX", {"+X up", "+X oben", "+X en haut", "+X arriba", "+X in alto", "+X boven", "+X para cima", "+X が上", "+X 向上"}},
    {"UpNegativeX", {"−X up", "−X oben", "−X en haut", "−X arriba", "−X in alto", "−X boven", "−X para cima", "−X が上", "−X 向上"}},
    {"ViewUpAutomaticFormat", {"{0} (automatic)", "{0} (automatisch)", "{0} (automatique)", "{0} (automático)", "{0} (automatico)", "{0} (automatisch)", "{0} (automático)", "{0}（自動）", "{0}（自动）"}},
    {"ViewOrientationFormat", {"Yaw\u00A0{0:0}°  Pitch\u00A0{1:0}°  Zoom\u00A0{2:0.##}×  {3}", "Gieren\u00A0{0:0}°  Neigen\u00A0{1:0}°  Zoom\u00A0{2:0.##}×  {3}", "Lacet\u00A0{0:0}°  Tangage\u00A0{1:0}°  Zoom\u00A0{2:0.##}×  {3}", "Giro\u00A0{0:0}°  Inclinación\u00A0{1:0}°  Zoom\u00A0{2:0.##}×  {3}", "Imbardata\u00A0{0:0}°  Beccheggio\u00A0{1:0}°  Zoom\u00A0{2:0.##}×  {3}", "Gieren\u00A0{0:0}°  Helling\u00A0{1:0}°  Zoom\u00A0{2:0.##}×  {3}", "Guinada\u00A0{0:0}°  Inclinação\u00A0{1:0}°  Zoom\u00A0{2:0.##}×  {3}", "ヨー\u00A0{0:0}°  ピッチ\u00A0{1:0}°  ズーム\u00A0{2:0.##}×  {3}", "偏航\u00A0{0:0}°  俯仰\u00A0{1:0}°  缩放\u00A0{2:0.##}×  {3}"}},
    {"ViewPartFormat", {"{0} · {1:N0} triangles · {2:0.##} × {3:0.##} × {4:0.##} mm", "{0} · {1:N0} Dreiecke · {2:0.##} × {3:0.##} × {4:0.##} mm", "{0} · {1:N0} triangles · {2:0.##} × {3:0.##} × {4:0.##} mm", "{0} · {1:N0} triángulos · {2:0.##} × {3:0.##} × {4:0.##} mm", "{0} · {1:N0} triangoli · {2:0.##} × {3:0.##} × {4:0.##} mm", "{0} · {1:N0} driehoeken · {2:0.##} × {3:0.##} × {4:0.##} mm", "{0} · {1:N0} triângulos · {2:0.##} × {3:0.##} × {4:0.##} mm", "{0} · 三角形 {1:N0} · {2:0.##} × {3:0.##} × {4:0.##} mm", "{0} · {1:N0} 个三角形 · {2:0.##} × {3:0.##} × {4:0.##} mm"}},
    {"ViewPartFormat.One", {"{0} · {1:N0} triangle · {2:0.##} × {3:0.##} × {4:0.##} mm", "{0} · {1:N0} Dreieck · {2:0.##} × {3:0.##} × {4:0.##} mm", "{0} · {1:N0} triangle · {2:0.##} × {3:0.##} × {4:0.##} mm", "{0} · {1:N0} triángulo · {2:0.##} × {3:0.##} × {4:0.##} mm", "{0} · {1:N0} triangolo · {2:0.##} × {3:0.##} × {4:0.##} mm", "{0} · {1:N0} driehoek · {2:0.##} × {3:0.##} × {4:0.##} mm", "{0} · {1:N0} triângulo · {2:0.##} × {3:0.##} × {4:0.##} mm", "{0} · 三角形 {1:N0} · {2:0.##} × {3:0.##} × {4:0.##} mm", "{0} · {1:N0} 个三角形 · {2:0.##} × {3:0.##} × {4:0.##} mm"}},
    {"ViewPartUnnamedFormat", {"Part {0}", "Teil {0}", "Pièce {0}", "Pieza {0}", "Parte {0}", "Onderdeel {0}", "Peça {0}", "部品 {0}", "零件 {0}"}},
    {"ViewExplode", {"Explode", "Explosion", "Éclater", "Explosionar", "Esplodi", "Uiteenvallen", "Explodir", "分解", "爆炸"}},
    {"ViewTransparency", {"See-through", "Durchsicht", "Transparence", "Transparencia", "Trasparenza", "Doorzicht", "Transparência", "透過", "透明"}},
    {"ViewBusy", {"Preparing the model…", "Modell wird vorbereitet…", "Préparation du modèle…", "Preparando el modelo…", "Preparazione del modello…", "Model wordt voorbereid…", "Preparando o modelo…", "モデルを準備しています…", "正在准备模型…"}},
    {"ViewPerspective", {"Perspective", "Perspektive", "Perspective", "Perspectiva", "Prospettiva", "Perspectief", "Perspectiva", "透視", "透视"}},
    {"ViewFront", {"Front", "Vorne", "Face", "Frente", "Fronte", "Voor", "Frente", "正面", "前视"}},
    {"ViewSide", {"Side", "Seite", "Côté", "Lateral", "Lato", "Zijkant", "Lateral", "側面", "侧视"}},
    {"ViewBack", {"Back", "Hinten", "Arrière", "Posterior", "Retro", "Achter", "Traseira", "背面", "后视"}},
    {"ViewCubeTop", {"Top", "Oben", "Haut", "Arriba", "Alto", "Boven", "Topo", "上", "上"}},
    {"ViewCubeBottom", {"Bottom", "Unten", "Bas", "Abajo", "Basso", "Onder", "Base", "下", "下"}},
    {"ViewCubeFront", {"Front", "Vorne", "Face", "Frente", "Fronte", "Voor", "Frente", "前", "前"}},
    {"ViewCubeBack", {"Back", "Hinten", "Arrière", "Atrás", "Retro", "Achter", "Trás", "後", "后"}},
    {"ViewCubeRight", {"Right", "Rechts", "Droite", "Derecha", "Destra", "Rechts", "Direita", "右", "右"}},
    {"ViewCubeLeft", {"Left", "Links", "Gauche", "Izquierda", "Sinistra", "Links", "Esquerda", "左", "左"}},
    {"PropertyGroupGeometry", {"Geometry", "Geometrie", "Géométrie", "Geometría", "Geometria", "Geometrie", "Geometria", "形状", "几何"}},
    {"PropertyGroupSource", {"Source", "Quelle", "Source", "Origen", "Origine", "Bron", "Origem", "ソース", "来源"}},
    {"PropertyFormat", {"Format", "Format", "Format", "Formato", "Formato", "Indeling", "Formato", "形式", "格式"}},
    {"PropertyNodes", {"Nodes", "Knoten", "Nœuds", "Nodos", "Nodi", "Knopen", "Nós", "ノード", "节点"}},
    {"PropertyTriangles", {"Triangles", "Dreiecke", "Triangles", "Triángulos", "Triangoli", "Driehoeken", "Triângulos", "三角形", "三角形"}},
    {"PropertyVertices", {"Vertices", "Eckpunkte", "Sommets", "Vértices", "Vertici", "Hoekpunten", "Vértices", "頂点", "顶点"}},
    {"PropertyMaterials", {"Materials", "Materialien", "Matériaux", "Materiales", "Materiali", "Materialen", "Materiais", "マテリアル", "材质"}},
    {"PropertyColors", {"Colours", "Farben", "Couleurs", "Colores", "Colori", "Kleuren", "Cores", "色", "颜色"}},
    {"EnumUnknown", {"Not given in the file", "In der Datei nicht angegeben", "Le fichier ne l’indique pas", "El archivo no lo indica", "Il file non lo indica", "Niet opgegeven in het bestand", "O arquivo não informa", "ファイルに記載なし", "文件中未注明"}},
    {"EnumMicron", {"Micrometres (µm)", "Mikrometer (µm)", "Micromètres (µm)", "Micrómetros (µm)", "Micrometri (µm)", "Micrometer (µm)", "Micrômetros (µm)", "マイクロメートル (µm)", "微米 (µm)"}},
    {"EnumMillimeter", {"Millimetres (mm)", "Millimeter (mm)", "Millimètres (mm)", "Milímetros (mm)", "Millimetri (mm)", "Millimeter (mm)", "Milímetros (mm)", "ミリメートル (mm)", "毫米 (mm)"}},
    {"EnumCentimeter", {"Centimetres (cm)", "Zentimeter (cm)", "Centimètres (cm)", "Centímetros (cm)", "Centimetri (cm)", "Centimeter (cm)", "Centímetros (cm)", "センチメートル (cm)", "厘米 (cm)"}},
    {"EnumMeter", {"Metres (m)", "Meter (m)", "Mètres (m)", "Metros (m)", "Metri (m)", "Meter (m)", "Metros (m)", "メートル (m)", "米 (m)"}},
    {"EnumInch", {"Inches (in)", "Zoll (in)", "Pouces (in)", "Pulgadas (in)", "Pollici (in)", "Inch (in)", "Polegadas (in)", "インチ (in)", "英寸 (in)"}},
    {"EnumFoot", {"Feet (ft)", "Fuß (ft)", "Pieds (ft)", "Pies (ft)", "Piedi (ft)", "Voet (ft)", "Pés (ft)", "フィート (ft)", "英尺 (ft)"}},
    {"EnumYUp", {"Y up", "Y oben", "Y en haut", "Y arriba", "Y in alto", "Y boven", "Y para cima", "Y が上", "Y 向上"}},
    {"EnumZUp", {"Z up", "Z oben", "Z en haut", "Z arriba", "Z in alto", "Z boven", "Z para cima", "Z が上", "Z 向上"}},
    {"PropertySourceTitle", {"Title", "Titel", "Titre", "Título", "Titolo", "Titel", "Título", "タイトル", "标题"}},
    {"PropertySourceGenerator", {"Created with", "Erstellt mit", "Créé avec", "Creado con", "Creato con", "Gemaakt met", "Criado com", "作成ソフト", "创建软件"}},
    {"PropertySourceAuthor", {"Author", "Autor", "Auteur", "Autor", "Autore", "Auteur", "Autor", "作成者", "作者"}},
    {"PropertySourceOrganization", {"Organisation", "Organisation", "Organisation", "Organización", "Organizzazione", "Organisatie", "Organização", "組織", "组织"}},
    {"PropertySourceCreated", {"Created on", "Erstellt am", "Créé le", "Creado el", "Creato il", "Gemaakt op", "Criado em", "作成日時", "创建时间"}},
    {"PropertySourceComment", {"Comment", "Kommentar", "Commentaire", "Comentario", "Commento", "Opmerking", "Comentário", "コメント", "备注"}},
    {"PropertySourceAuthorization", {"Approved by", "Freigegeben von", "Approuvé par", "Aprobado por", "Approvato da", "Goedgekeurd door", "Aprovado por", "承認者", "批准人"}},
    {"PropertySourceSchema", {"Schema", "Schema", "Schéma", "Esquema", "Schema", "Schema", "Esquema", "スキーマ", "架构"}},
    {"PropertySourcePreprocessor", {"Preprocessor", "Präprozessor", "Préprocesseur", "Preprocesador", "Preprocessore", "Preprocessor", "Pré-processador", "プリプロセッサ", "预处理器"}},
    {"PropertySourceProducts", {"Products", "Produkte", "Produits", "Productos", "Prodotti", "Producten", "Produtos", "製品数", "产品数"}},
    {"PropertySourceAnnotations", {"Annotations", "Anmerkungen", "Annotations", "Anotaciones", "Annotazioni", "Annotaties", "Anotações", "注記数", "注释数"}},
    {"PropertySourceTruncated", {"Shown in part", "Teilweise gezeigt", "Affiché en partie", "Mostrado en parte", "Mostrato in parte", "Deels getoond", "Mostrado em parte", "一部のみ表示", "仅部分显示"}},
    {"PropertySourceSimplified", {"Simplified", "Vereinfacht", "Simplifié", "Simplificado", "Semplificato", "Vereenvoudigd", "Simplificado", "簡略化", "已简化"}},
    {"PropertySize", {"Size", "Größe", "Taille", "Tamaño", "Dimensioni", "Afmetingen", "Tamanho", "サイズ", "尺寸"}},
    {"PropertyDeclaredUnit", {"Declared unit", "Angegebene Einheit", "Unité déclarée", "Unidad declarada", "Unità dichiarata", "Opgegeven eenheid", "Unidade declarada", "宣言された単位", "声明单位"}},
    {"PropertyDeclaredUpAxis", {"Declared up axis", "Angegebene Hochachse", "Axe vertical déclaré", "Eje vertical declarado", "Asse verticale dichiarato", "Opgegeven verticale as", "Eixo vertical declarado", "宣言された上軸", "声明的向上轴"}},
    {"ProblemNoReader", {"No reader", "Kein Leser", "Aucun lecteur", "Sin lector", "Nessun lettore", "Geen lezer", "Nenhum leitor", "リーダーなし", "无读取器"}},
    {"ProblemNotRecognized", {"Not recognised", "Nicht erkannt", "Non reconnu", "No reconocido", "Non riconosciuto", "Niet herkend", "Não reconhecido", "認識できません", "无法识别"}},
    {"ProblemNotReadable", {"Not readable", "Nicht lesbar", "Illisible", "No legible", "Non leggibile", "Niet leesbaar", "Não legível", "読み取れません", "无法读取"}},
    {"ProblemNoModelInArchive", {"No model in the archive", "Kein Modell im Archiv", "Aucun modèle dans l’archive", "Ningún modelo en el archivo", "Nessun modello nell’archivio", "Geen model in het archief", "Nenhum modelo no arquivo", "アーカイブにモデルなし", "压缩包中无模型"}},
    {"ProblemLinkedFileMissing", {"Linked file missing", "Verknüpfte Datei fehlt", "Fichier lié manquant", "Falta un archivo vinculado", "File collegato mancante", "Gekoppeld bestand ontbreekt", "Arquivo vinculado ausente", "リンクされたファイルがありません", "缺少链接文件"}},
    {"ProblemError", {"Errors", "Fehler", "Erreurs", "Errores", "Errori", "Fouten", "Erros", "エラー", "错误"}},
    {"ProblemWarning", {"Warnings", "Warnungen", "Avertissements", "Advertencias", "Avvisi", "Waarschuwingen", "Avisos", "警告", "警告"}},
    {"CopyToClipboardAndClose", {"Copy and close", "Kopieren und schließen", "Copier et fermer", "Copiar y cerrar", "Copia e chiudi", "Kopiëren en sluiten", "Copiar e fechar", "コピーして閉じる", "复制并关闭"}},
    {"Success", {"Done", "Erledigt", "Terminé", "Hecho", "Fatto", "Gereed", "Concluído", "完了", "完成"}},
    {"Warning", {"Warning", "Warnung", "Avertissement", "Advertencia", "Avviso", "Waarschuwing", "Aviso", "警告", "警告"}},
    {"ToastClose", {"Close", "Schließen", "Fermer", "Cerrar", "Chiudi", "Sluiten", "Fechar", "閉じる", "关闭"}},
};
// clang-format on

}  // namespace

// The span points at a constexpr table with static storage, so it stays valid for the whole run
// and may be read from several threads without a lock. It does not depend on Register having been
// called.
std::span<const StringRow> DocumentStrings::Rows() {
    // Values are matched to languages by position alone, so a text left out in the middle of a row
    // would shift the later ones to the wrong language. Keys with equal English texts are kept
    // apart because translations differ: ViewBack and ViewCubeBack are both "Back", but
    // "Posterior" and "Atrás" in Spanish. A key ending in ".One" holds the singular:
    // ViewPartFormat says "triangles" where ViewPartFormat.One says "triangle", with the same
    // placeholders {0} to {4}.
    return Table;
}

// Hands the table to the shared row registration. Code that looks up one of these keys needs this
// to have run first; calling it again costs only the check of the flag, so each user of the texts
// can call it without coordinating with the others.
void DocumentStrings::Register() {
    // The flag is shared by all callers. If two threads arrive together, one registers and the
    // other waits until that is finished, so neither returns before the texts are in place.
    static std::once_flag once;
    // If the registration throws, the flag stays unset, the exception reaches the caller and the
    // next call tries again. The lambda needs no capture because Table has static storage.
    std::call_once(once, [] { StringRows::Register(Table); });
}

}  // namespace tessaly::app
