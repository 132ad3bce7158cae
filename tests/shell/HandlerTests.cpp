// The thumbnail and property handlers as the shell uses them: made by the class factory,
// initialised with a stream, a file or a shell item, then asked for a bitmap or properties.
#include "product/Settings.h"
#include "scene/loading/Mesh3DLimits.h"
#include "shell/Com/MemoryPropertyStore.h"
#include "shell/Handlers/StepHandlers.h"
#include "shell/Hosting/ComHosting.h"
#include "tests/common/TraceCapture.h"
#include "tests/shell/ShellTestFolders.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <iterator>
#include <map>

using namespace tessaly;
using namespace tessaly::shell;
using product::Settings;

namespace {

// Set during static initialisation, so TestDataDir cannot rely on anything that main sets up.
const std::filesystem::path Data = tessaly::testing::TestDataDir();

std::vector<std::uint8_t> ReadBytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    // The empty braces are the end-of-stream iterator. A file that cannot be opened gives an empty
    // vector and no error, so the failure shows up later, in the load.
    return {std::istreambuf_iterator<char>(in), {}};
}

// A stream over bytes in memory with a name; onEnd runs when a read reaches the end.
class MemoryComStream final : public ComObject<IStream> {
public:
    MemoryComStream(std::vector<std::uint8_t> bytes, std::string name, std::function<void()> onEnd = {})
        : bytes_(std::move(bytes)), name_(std::move(name)), onEnd_(std::move(onEnd)) {}

    HRESULT Read(void* buffer, std::uint32_t count, std::uint32_t* read) override {
        // The subtraction cannot wrap because position_ stays within the bytes. With 10 bytes,
        // position 8 and a count of 4, n is 2: two bytes are copied and S_FALSE reports the short
        // read.
        const auto n = std::min<std::size_t>(count, bytes_.size() - position_);
        std::memcpy(buffer, bytes_.data() + position_, n);
        position_ += n;
        if (read != nullptr) *read = static_cast<std::uint32_t>(n);
        // The exchange empties onEnd_ before the callback runs, so it runs at most once, even if a
        // later read touches the end again.
        if (position_ == bytes_.size() && onEnd_) std::exchange(onEnd_, {})();
        return n == count ? S_OK : S_FALSE;
    }
    HRESULT Seek(std::int64_t move, std::uint32_t origin, std::uint64_t* newPosition) override {
        // An origin other than the start or the current position counts from the end.
        std::int64_t base = origin == STREAM_SEEK_SET   ? 0
                            : origin == STREAM_SEEK_CUR ? static_cast<std::int64_t>(position_)
                                                        : static_cast<std::int64_t>(bytes_.size());
        // A target before the start is refused and leaves the position as it was. One past the end
        // is pulled back to the end, which keeps the subtraction in Read valid: in 100 bytes, 20
        // back from the end gives 80, and 50 on from there gives 100.
        if (base + move < 0) return hresults::E_INVALIDARG;
        position_ = std::min<std::size_t>(static_cast<std::size_t>(base + move), bytes_.size());
        if (newPosition != nullptr) *newPosition = position_;
        return S_OK;
    }
    HRESULT Stat(STATSTG* stat, std::uint32_t flags) override {
        stat->cbSize = bytes_.size();
        // The name is a fresh allocation that the caller has to free; with STATFLAG_NONAME there
        // is none. Apart from size and name, the structure's fields stay as the caller left them.
        stat->pwcsName = (flags & STATFLAG_NONAME) != 0 ? nullptr : CoTaskMemDup(name_);
        return S_OK;
    }

private:
    std::vector<std::uint8_t> bytes_;
    std::string name_;
    std::function<void()> onEnd_;
    std::size_t position_ = 0;
};

// A shell item without a file-system path that opens its bytes as a stream.
class MemoryShellItem final : public ComObject<IShellItem> {
public:
    MemoryShellItem(std::vector<std::uint8_t> bytes, std::string name)
        : bytes_(std::move(bytes)), name_(std::move(name)) {}
    HRESULT BindToHandler(void*, const GUID& handler, const GUID& riid, void** ppv) override {
        if (!(handler == BHID_Stream)) return hresults::E_NOINTERFACE;
        // A bind opens a new stream with its own copy of the bytes, starting at position 0, so two
        // binds do not disturb each other's reading.
        auto stream = ComPtr<MemoryComStream>::Attach(new MemoryComStream(bytes_, name_));
        // The caller's reference comes from this query. The local pointer drops its own on return,
        // so a refused interface also frees the stream.
        return stream->QueryInterface(riid, ppv);
    }
    HRESULT GetDisplayName(std::uint32_t form, char** name) override {
        // Other forms of the name fail, the file-system path among them, so a handler has to fetch
        // the content through BindToHandler.
        if (form != SIGDN_DESKTOPABSOLUTEPARSING) return hresults::E_FAIL;
        *name = CoTaskMemDup("archive://models/" + name_);
        return S_OK;
    }

private:
    std::vector<std::uint8_t> bytes_;
    std::string name_;
};

// Something that is not a shell item.
class NotAnItem final : public ComObject<IStream> {
public:
    HRESULT Read(void*, std::uint32_t, std::uint32_t*) override { return hresults::E_FAIL; }
    HRESULT Seek(std::int64_t, std::uint32_t, std::uint64_t*) override { return hresults::E_FAIL; }
    HRESULT Stat(STATSTG*, std::uint32_t) override { return hresults::E_FAIL; }
};

// Takes the shell's route from class id to class factory to object. EXPECT is used because ASSERT
// cannot return from a function with a result; a failure is recorded and the code runs on.
template <class T>
ComPtr<T> Create(std::string_view clsid) {
    ComPtr<IClassFactory> factory;
    const auto id = GUID::FromString(clsid);
    EXPECT_EQ(ComHosting::GetClassObject(&id, &IClassFactory::Iid, factory.Put()), S_OK);
    ComPtr<T> handler;
    EXPECT_EQ(factory->CreateInstance(nullptr, T::Iid, handler.Put()), S_OK);
    return handler;
}

// Asks the same object for another of its interfaces. The result holds a reference of its own,
// which a temporary gives back at the end of the statement.
template <class T, class From>
ComPtr<T> As(const ComPtr<From>& object) {
    ComPtr<T> result;
    EXPECT_EQ(object->QueryInterface(T::Iid, result.Put()), S_OK);
    return result;
}

// The initial values are those of a failure, so a test sees at once what the provider did not fill
// in. Width, Height and Pixel go through Section and may be used only when a bitmap was made.
struct Bitmap {
    HRESULT Result = hresults::E_FAIL;
    std::unique_ptr<DIBSECTION, bool (*)(HBITMAP)> Section{nullptr, &DeleteObject};
    WTS_ALPHATYPE Alpha = WTSAT_UNKNOWN;

    int Width() const { return Section->dsBmih.biWidth; }
    // The height is stored negative, which marks rows running from top to bottom: -256 gives 256,
    // and row 0 is the top one.
    int Height() const { return -Section->dsBmih.biHeight; }
    const std::uint8_t* Pixel(int x, int y) const {
        // Four bytes per pixel in the order blue, green, red, alpha, with no padding between rows.
        // In a bitmap 256 wide, pixel (128, 128) starts at (128 * 256 + 128) * 4 = 131584. The
        // coordinates are not checked.
        return Section->Bits + (static_cast<std::size_t>(y) * Width() + x) * 4;
    }
};

Bitmap Thumbnail(const ComPtr<IThumbnailProvider>& provider, std::uint32_t size) {
    Bitmap bitmap;
    HBITMAP handle = nullptr;
    bitmap.Result = provider->GetThumbnail(size, &handle, &bitmap.Alpha);
    // Section takes ownership here and calls DeleteObject later. After a failure the handle is
    // still null and Section stays empty.
    bitmap.Section.reset(handle);
    return bitmap;
}

class HandlerTest : public ::testing::Test {
protected:
    void SetUp() override { ComHosting::Initialize(); }
    void TearDown() override {
        // The settings object is shared by the tests of the process. Without this reset a budget
        // of 6 triangles or a limit of 1 second would carry over into the next test; TearDown also
        // runs when an ASSERT ended the test early.
        auto& settings = Settings::Current();
        settings.SetMaximumThumbnailTriangles(250000);
        settings.SetMaximumHandlerLoadSeconds(10);
        settings.SetThumbnailsBackground(std::nullopt);
        settings.SetThumbnailsBackgroundColor(std::nullopt);
    }

    static ComPtr<IThumbnailProvider> ThumbnailOf(const std::filesystem::path& path) {
        auto provider = Create<IThumbnailProvider>(StepThumbnailHandler::Clsid);
        EXPECT_EQ(As<IInitializeWithFile>(provider)->Initialize(path.c_str(), STGM_READ), S_OK);
        return provider;
    }

    // Reads the store the way a caller would, by count, key and value, and turns it into texts by
    // property name. A value of a type not handled below appears as an empty text.
    static std::map<std::string, std::string> Properties(const ComPtr<IPropertyStore>& store) {
        std::map<std::string, std::string> found;
        std::uint32_t count = 0;
        EXPECT_EQ(store->GetCount(&count), S_OK);
        for (std::uint32_t i = 0; i < count; ++i) {
            PROPERTYKEY key;
            PROPVARIANT value;
            EXPECT_EQ(store->GetAt(i, &key), S_OK);
            EXPECT_EQ(store->GetValue(key, &value), S_OK);
            std::string text;
            if (value.vt == VT_LPWSTR) text = value.pwszVal;
            if (value.vt == VT_I4) text = std::to_string(value.lVal);
            if (value.vt == (VT_VECTOR | VT_LPWSTR)) {
                // The separator goes before all elements but the first, so the keywords STEP and
                // AP214 become "STEP|AP214".
                for (std::uint32_t k = 0; k < value.calpwstr.cElems; ++k)
                    text += (k ? "|" : "") + std::string(value.calpwstr.pElems[k]);
            }
            found[std::string(PSGetNameFromPropertyKey(key))] = text;
            // Frees the strings inside the value; text already holds a copy of them.
            PropVariantClear(&value);
        }
        return found;
    }

    tessaly::testing::ShellTestFolders folders_;
    // The expected texts depend on the language, so it is fixed here. LC_ALL is removed as well
    // because it would take precedence over LANG.
    tessaly::testing::ScopedEnv lang_{"LANG", "C"};
    tessaly::testing::ScopedEnv all_{"LC_ALL", std::nullopt};
};

TEST_F(HandlerTest, CubeThumbnailIsSquareWithTransparentCornersOrTheChosenBackground) {
    auto provider = ThumbnailOf(Data / "cube.step");
    auto bitmap = Thumbnail(provider, 256);
    ASSERT_EQ(bitmap.Result, S_OK);
    EXPECT_EQ(bitmap.Alpha, WTSAT_ARGB);
    EXPECT_EQ(bitmap.Width(), 256);
    EXPECT_EQ(bitmap.Height(), 256);
    for (auto [x, y] : {std::pair{0, 0}, {255, 0}, {0, 255}, {255, 255}})
        EXPECT_EQ(bitmap.Pixel(x, y)[3], 0) << x << "," << y;
    EXPECT_EQ(bitmap.Pixel(128, 128)[3], 255);  // the cube covers the middle

    // A colour background fills the corners; each request reads the settings anew.
    Settings::Current().SetThumbnailsBackground("Color");
    Settings::Current().SetThumbnailsBackgroundColor("#FF336699");
    auto coloured = Thumbnail(provider, 64);
    ASSERT_EQ(coloured.Result, S_OK);
    // The setting reads as alpha FF, red 33, green 66, blue 99, while the bytes run blue, green,
    // red, alpha; red is therefore at index 2 and blue at index 0.
    const std::uint8_t* corner = coloured.Pixel(0, 0);
    EXPECT_EQ(corner[3], 255);
    EXPECT_NEAR(corner[2], 0x33, 2);
    EXPECT_NEAR(corner[1], 0x66, 2);
    EXPECT_NEAR(corner[0], 0x99, 2);

    // Sizes past the largest thumbnail are served at that size; 0 makes nothing.
    EXPECT_EQ(Thumbnail(provider, 100000).Width(), 1024);
    auto none = Thumbnail(provider, 0);
    EXPECT_EQ(none.Result, hresults::E_FAIL);
    // Section is tested directly, since Width would follow a null pointer here.
    EXPECT_FALSE(none.Section);
    EXPECT_EQ(none.Alpha, WTSAT_UNKNOWN);
}

TEST_F(HandlerTest, InitialisationsRefuseMissingAndUnreadableInput) {
    tessaly::testing::TraceCapture trace;
    auto provider = Create<IThumbnailProvider>(StepThumbnailHandler::Clsid);
    // A null argument gives E_INVALIDARG in all three ways of initialising; input that is present
    // but cannot be used gives E_FAIL, as the cases below show.
    EXPECT_EQ(As<IInitializeWithStream>(provider)->Initialize(nullptr, STGM_READ), hresults::E_INVALIDARG);
    EXPECT_EQ(As<IInitializeWithFile>(provider)->Initialize(nullptr, STGM_READ), hresults::E_INVALIDARG);
    EXPECT_EQ(As<IInitializeWithItem>(provider)->Initialize(nullptr, STGM_READ), hresults::E_INVALIDARG);
    auto notAnItem = ComPtr<NotAnItem>::Attach(new NotAnItem());
    // The object is an IStream behind a pointer of the wrong type, so the handler has to ask it
    // for the shell item interface instead of believing the pointer.
    EXPECT_EQ(As<IInitializeWithItem>(provider)->Initialize(reinterpret_cast<IShellItem*>(notAnItem.Get()), STGM_READ),
              hresults::E_FAIL);

    const std::string text = "This is a text file named like a model.\n";
    auto damaged = ReadBytes(Data / "cube.step");
    // Half the file keeps a proper beginning but breaks off in the middle, unlike the notes, which
    // are not a model from the first line on.
    damaged.resize(damaged.size() / 2);
    for (const auto& [name, bytes] :
         {std::pair{std::string("notes.step"), std::vector<std::uint8_t>(text.begin(), text.end())},
          std::pair{std::string("damaged.step"), damaged}}) {
        SCOPED_TRACE(name);
        auto stream = ComPtr<MemoryComStream>::Attach(new MemoryComStream(bytes, name));
        // The same provider is used again after its failed attempts: a failure must neither block
        // the next attempt nor leave a scene that GetThumbnail could draw.
        EXPECT_EQ(As<IInitializeWithStream>(provider)->Initialize(stream.Get(), STGM_READ), hresults::E_FAIL);
        EXPECT_EQ(Thumbnail(provider, 256).Result, hresults::E_FAIL);
        auto properties = Create<IPropertyStore>(StepPropertyHandler::Clsid);
        EXPECT_EQ(As<IInitializeWithStream>(properties)->Initialize(stream.Get(), STGM_READ), hresults::E_FAIL);
        // Starts at 7 so that the 0 below proves GetCount writes the count even when it fails.
        std::uint32_t count = 7;
        EXPECT_EQ(properties->GetCount(&count), hresults::E_FAIL);
        EXPECT_EQ(count, 0u);
    }
    EXPECT_EQ(As<IInitializeWithFile>(provider)->Initialize((Data / "missing.step").c_str(), STGM_READ),
              hresults::E_FAIL);
}

// One part whose only face runs along a line and back, too thin to draw: the model has its edge
// lines and nothing else.
const char* const FaceTooThinToDraw =
    "ISO-10303-21;\n"
    "HEADER;\n"
    "FILE_DESCRIPTION((''),'2;1');\n"
    "FILE_NAME('fixture','2026-01-01T00:00:00',(''),(''),'shell tests','shell tests','');\n"
    "FILE_SCHEMA(('AUTOMOTIVE_DESIGN { 1 0 10303 214 1 1 1 1 }'));\n"
    "ENDSEC;\n"
    "DATA;\n"
    "#1=APPLICATION_CONTEXT('automotive design');\n"
    "#2=PRODUCT_CONTEXT('',#1,'mechanical');\n"
    "#3=PRODUCT_DEFINITION_CONTEXT('part definition',#1,'design');\n"
    "#4=(LENGTH_UNIT() NAMED_UNIT(*) SI_UNIT(.MILLI.,.METRE.));\n"
    "#5=(NAMED_UNIT(*) PLANE_ANGLE_UNIT() SI_UNIT($,.RADIAN.));\n"
    "#6=(NAMED_UNIT(*) SI_UNIT($,.STERADIAN.) SOLID_ANGLE_UNIT());\n"
    "#7=UNCERTAINTY_MEASURE_WITH_UNIT(LENGTH_MEASURE(1.E-07),#4,'distance_accuracy_value','');\n"
    "#8=(GEOMETRIC_REPRESENTATION_CONTEXT(3) GLOBAL_UNCERTAINTY_ASSIGNED_CONTEXT((#7)) "
    "GLOBAL_UNIT_ASSIGNED_CONTEXT((#4,#5,#6)) REPRESENTATION_CONTEXT('',''));\n"
    "#9=CARTESIAN_POINT('',(0.0,0.0,0.0));\n"
    "#10=DIRECTION('',(0.0,0.0,1.0));\n"
    "#11=DIRECTION('',(1.0,0.0,0.0));\n"
    "#12=AXIS2_PLACEMENT_3D('',#9,#10,#11);\n"
    "#13=PLANE('',#12);\n"
    "#14=CARTESIAN_POINT('',(10.0,0.0,0.0));\n"
    "#15=CARTESIAN_POINT('',(5.0,0.0,0.0));\n"
    "#16=VERTEX_POINT('',#9);\n"
    "#17=VERTEX_POINT('',#14);\n"
    "#18=VERTEX_POINT('',#15);\n"
    "#19=EDGE_CURVE('',#16,#17,#30,.T.);\n"
    "#20=EDGE_CURVE('',#17,#18,#30,.F.);\n"
    "#21=EDGE_CURVE('',#18,#16,#30,.F.);\n"
    "#22=EDGE_LOOP('',(#31,#32,#33));\n"
    "#30=LINE('',#9,#34);\n"
    "#31=ORIENTED_EDGE('',*,*,#19,.T.);\n"
    "#32=ORIENTED_EDGE('',*,*,#20,.T.);\n"
    "#33=ORIENTED_EDGE('',*,*,#21,.T.);\n"
    "#34=VECTOR('',#11,1.0);\n"
    "#23=FACE_OUTER_BOUND('',#22,.T.);\n"
    "#24=ADVANCED_FACE('',(#23),#13,.T.);\n"
    "#25=CLOSED_SHELL('',(#24));\n"
    "#26=MANIFOLD_SOLID_BREP('',#25);\n"
    "#47=PRODUCT('Flat-id','Flat','',(#2));\n"
    "#48=PRODUCT_DEFINITION_FORMATION('','',#47);\n"
    "#49=PRODUCT_DEFINITION('design','',#48,#3);\n"
    "#50=PRODUCT_DEFINITION_SHAPE('','',#49);\n"
    "#51=ADVANCED_BREP_SHAPE_REPRESENTATION('',(#12,#26),#8);\n"
    "#52=SHAPE_DEFINITION_REPRESENTATION(#50,#51);\n"
    "ENDSEC;\n"
    "END-ISO-10303-21;\n";

// The face's corners (0,0,0), (10,0,0) and (5,0,0) all lie on the x axis, so its outline runs 0 to
// 10 to 5 to 0 and encloses no area. Edge lines alone do not count as content: both handlers must
// report failure, not an empty picture or an empty list of properties.
TEST_F(HandlerTest, ModelWhoseFacesAreAllLostIsEmpty) {
    const std::string text = FaceTooThinToDraw;
    const std::vector<std::uint8_t> bytes(text.begin(), text.end());
    auto provider = Create<IThumbnailProvider>(StepThumbnailHandler::Clsid);
    auto stream = ComPtr<MemoryComStream>::Attach(new MemoryComStream(bytes, "flat.step"));
    EXPECT_EQ(As<IInitializeWithStream>(provider)->Initialize(stream.Get(), STGM_READ), hresults::E_FAIL);
    EXPECT_EQ(Thumbnail(provider, 64).Result, hresults::E_FAIL);
    auto properties = Create<IPropertyStore>(StepPropertyHandler::Clsid);
    // A new stream, because the first one stands wherever the thumbnail handler stopped reading.
    stream = ComPtr<MemoryComStream>::Attach(new MemoryComStream(bytes, "flat.step"));
    EXPECT_EQ(As<IInitializeWithStream>(properties)->Initialize(stream.Get(), STGM_READ), hresults::E_FAIL);
}

TEST_F(HandlerTest, StreamAndShellItemReachTheSameScene) {
    const auto bytes = ReadBytes(Data / "cube.step");
    auto provider = Create<IThumbnailProvider>(StepThumbnailHandler::Clsid);
    auto stream = ComPtr<MemoryComStream>::Attach(new MemoryComStream(bytes, "cube.step"));
    ASSERT_EQ(As<IInitializeWithStream>(provider)->Initialize(stream.Get(), STGM_READ), S_OK);
    EXPECT_EQ(Thumbnail(provider, 32).Width(), 32);

    auto item = ComPtr<MemoryShellItem>::Attach(new MemoryShellItem(bytes, "cube.step"));
    auto properties = Create<IPropertyStore>(StepPropertyHandler::Clsid);
    ASSERT_EQ(As<IInitializeWithItem>(properties)->Initialize(item.Get(), STGM_READ), S_OK);
    // A cube has 6 faces of 2 triangles, which makes 12. The 24 vertices are 6 times 4, as corners
    // are not shared between faces.
    EXPECT_EQ(Properties(properties)["System.Subject"], "12 triangles, 24 vertices");
}

TEST_F(HandlerTest, SceneOverTheBudgetIsDecimatedAndMarked) {
    // Has to be set before Initialize, since the scene is already reduced when that call returns.
    Settings::Current().SetMaximumThumbnailTriangles(6);
    auto provider = Create<IThumbnailProvider>(StepThumbnailHandler::Clsid);
    ASSERT_EQ(As<IInitializeWithFile>(provider)->Initialize((Data / "cube.step").c_str(), STGM_READ), S_OK);
    // The cast goes from the interface pointer back to the handler class. The temporary reference
    // ends with this statement, but provider keeps the handler alive.
    const auto& scene = static_cast<StepThumbnailHandler*>(As<IInitializeWithFile>(provider).Get())->Scene();
    ASSERT_TRUE(scene);
    // Only the upper bound is fixed; the text below is built from the count actually reached, so
    // the test does not depend on how far the reduction goes.
    EXPECT_LE(scene->Statistics.TriangleCount, 6);
    EXPECT_EQ(scene->Metadata.TryGet("Simplified"),
              "shown with " + std::to_string(scene->Statistics.TriangleCount) + " of its 12 triangles");
}

TEST_F(HandlerTest, LoadPastTheTimeLimitIsCut) {
    // The stream ends the load's time once it has been read, so the reader's first deadline test
    // (in the record index) finds the limit passed and builds nothing: both handlers give up at
    // once instead of loading on. (LoadBounded's tests show the mark a cut load with content gets.)
    Settings::Current().SetMaximumHandlerLoadSeconds(1);
    tessaly::testing::TraceCapture trace;
    // Runs inside the stream's Read, while the load's deadline is the current one. Cancelling it
    // makes the limit pass at a fixed point, whatever the speed of the machine.
    auto expire = [] { scene::Mesh3DLimits::CurrentDeadline()->Cancel(); };
    const auto bytes = ReadBytes(Data / "cube.step");
    auto provider = Create<IThumbnailProvider>(StepThumbnailHandler::Clsid);
    auto stream = ComPtr<MemoryComStream>::Attach(new MemoryComStream(bytes, "cube.step", expire));
    EXPECT_EQ(As<IInitializeWithStream>(provider)->Initialize(stream.Get(), STGM_READ), hresults::E_FAIL);

    auto properties = Create<IPropertyStore>(StepPropertyHandler::Clsid);
    // The first stream is read to its end and its callback is used up, so the second handler needs
    // a new one.
    stream = ComPtr<MemoryComStream>::Attach(new MemoryComStream(bytes, "cube.step", expire));
    EXPECT_EQ(As<IInitializeWithStream>(properties)->Initialize(stream.Get(), STGM_READ), hresults::E_FAIL);
    // A load that fails must also take its deadline away, or the next load would start with one
    // that has already passed.
    EXPECT_EQ(scene::Mesh3DLimits::CurrentDeadline(), nullptr);
    EXPECT_GE(trace.Count("reading 'cube.step' stopped at the load's time limit"), 2);
}

TEST_F(HandlerTest, EmbeddedPictureKeepsItsProportions) {
    scene::ScenePicture picture;
    picture.Width = 400;
    picture.Height = 200;
    // As ARGB this is alpha FF, red 20, green 40, blue 80, so the bitmap's bytes are expected as
    // 80, 40, 20, FF.
    picture.Argb.assign(400 * 200, 0xFF204080u);
    for (int y = 0; y < 200; ++y)
        picture.Argb[static_cast<std::size_t>(y) * 400] = 0x00000000u;  // a transparent left column
    struct Case {
        std::uint32_t size;
        int width, height;
    };
    // The longer side takes the requested size: 400 x 200 at 256 gives 256 x 128. Smaller pictures
    // are enlarged, and 2048 is held to 1024. At size 1 the height would be 0.5 and must still
    // come out as 1.
    for (const auto& c : {Case{256, 256, 128}, Case{1024, 1024, 512}, Case{2048, 1024, 512}, Case{1, 1, 1}}) {
        std::unique_ptr<DIBSECTION, bool (*)(HBITMAP)> bitmap(Mesh3DThumbnailHandler::FromEmbedded(picture, c.size),
                                                              &DeleteObject);
        ASSERT_TRUE(bitmap) << c.size;
        EXPECT_EQ(bitmap->dsBmih.biWidth, c.width);
        EXPECT_EQ(-bitmap->dsBmih.biHeight, c.height);
        const std::uint8_t* middle =
            bitmap->Bits + (static_cast<std::size_t>(c.height / 2) * c.width + c.width / 2) * 4;
        // (At size 1 the transparent column takes its share of the average.)
        EXPECT_NEAR(middle[0], 0x80, 1);
        EXPECT_NEAR(middle[1], 0x40, 1);
        EXPECT_NEAR(middle[2], 0x20, 1);
        // At size 1 one column of 400 is transparent, so alpha is 255 * 399 / 400 = 254.4, still
        // within the tolerance.
        EXPECT_NEAR(middle[3], 0xFF, 1);
    }
    std::unique_ptr<DIBSECTION, bool (*)(HBITMAP)> halfCovered(Mesh3DThumbnailHandler::FromEmbedded(picture, 200),
                                                               &DeleteObject);
    // Two source columns per pixel, one transparent: half alpha, colour premultiplied.
    EXPECT_NEAR(halfCovered->Bits[3], 128, 1);
    // Blue 0x80 at half alpha gives 0x40; without premultiplying it would stay 0x80.
    EXPECT_NEAR(halfCovered->Bits[0], 0x40, 1);
}

TEST_F(HandlerTest, PropertiesOfACube) {
    auto properties = Create<IPropertyStore>(StepPropertyHandler::Clsid);
    ASSERT_EQ(As<IInitializeWithFile>(properties)->Initialize((Data / "cube.step").c_str(), STGM_READ), S_OK);
    auto found = Properties(properties);
    EXPECT_EQ(found["System.Title"], "Cube");
    EXPECT_EQ(found["System.Subject"], "12 triangles, 24 vertices");
    EXPECT_EQ(found["System.Comment"], "AP214");
    // Only the first and the last keyword are pinned; what stands between them is left open.
    EXPECT_EQ(found["System.Keywords"].substr(0, 4), "STEP");
    EXPECT_EQ(found["System.Keywords"].substr(found["System.Keywords"].size() - 5), "AP214");
    EXPECT_EQ(found["System.ApplicationName"], "shell tests");
    EXPECT_EQ(found["System.Image.Dimensions"], "10 x 10 x 10 mm");
    EXPECT_EQ(found["System.Document.PageCount"], "1");
    // Uses count because the index operator would insert an empty entry and hide whether the
    // property is missing.
    EXPECT_FALSE(found.count("System.Author"));

    PROPERTYKEY title;
    ASSERT_EQ(PSGetPropertyKeyFromName("System.Title", &title), S_OK);
    PROPVARIANT value;
    value.vt = VT_I4;
    // The store is read-only, so a write is refused whatever its value. Commit still succeeds,
    // having nothing to write, and the title read afterwards is the old one.
    EXPECT_EQ(properties->SetValue(title, value), STG_E_ACCESSDENIED);
    EXPECT_EQ(properties->Commit(), S_OK);
    EXPECT_EQ(Properties(properties)["System.Title"], "Cube");
}

TEST_F(HandlerTest, DescriptionsFollowTheScene) {
    struct Case {
        std::int32_t contentState;
        std::int64_t triangles, vertices;
        std::string subject;
    };
    // The rows show the precedence: content state 1 wins over the counts, then triangles decide,
    // and vertices without triangles are reported as points.
    const Case cases[] = {
        {1, 1234, 700, "The linked files this model needs are not available here."},
        {0, 1234, 700, "1,234 triangles, 700 vertices"},
        {0, 0, 0, "No geometry"},
        {0, 0, 5000, "5,000 points"},
    };
    for (const auto& c : cases) {
        scene::MeshScene scene;
        scene.ContentState = c.contentState;
        scene.Statistics.TriangleCount = c.triangles;
        scene.Statistics.VertexCount = c.vertices;
        EXPECT_EQ(Mesh3DPropertyHandler::Describe(scene), c.subject);
    }

    // Made without the factory and never initialised, since the methods called here work on the
    // scene passed to them.
    auto handler = ComPtr<StepPropertyHandler>::Attach(new StepPropertyHandler());
    scene::MeshScene points;
    points.FormatName = "STEP";
    points.Statistics.VertexCount = 10;
    points.Statistics.MaterialCount = 3;
    points.Unit = scene::SceneUnit::Inch;
    EXPECT_EQ(handler->Summarize(points), "3 materials, Units: Inch");
    EXPECT_EQ(handler->Keywords(points), (std::vector<std::string>{"STEP", "Point cloud"}));
    points.Metadata.Set("Schema", "AP242");
    points.Metadata.Set("Truncated", "yes");
    // With these two entries set, the materials and the unit no longer appear in the summary. The
    // truncation is told there only; the keywords gain just the schema.
    EXPECT_EQ(handler->Summarize(points), "Partial, a reading limit was reached, AP242");
    EXPECT_EQ(handler->Keywords(points), (std::vector<std::string>{"STEP", "Point cloud", "AP242"}));
    EXPECT_THROW(handler->Details(nullptr), ArgumentNullError);
}

}  // namespace
