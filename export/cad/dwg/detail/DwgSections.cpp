// The header, classes and auxiliary header sections.
#include "export/cad/dwg/detail/DwgContentBuilder.h"

#include "export/cad/dwg/detail/DwgBitWriter.h"
#include "export/cad/dwg/detail/DwgChecksums.h"

namespace tessaly::exporting::cad::detail {

std::string DwgContentBuilder::WrapSection(const std::uint8_t (&sentinel)[16], DwgStreams& s,
                                           bool countSizeField) const {
    DwgBitWriter body;
    if (R2007Plus()) {
        // The bit size marks the end of the string stream.
        DwgBitWriter dataPart = s.DataWithStrings();
        const std::size_t counted = countSizeField ? 32 : 0;
        body.RL(static_cast<std::uint32_t>(counted + dataPart.BitCount()));
        body.Append(dataPart);
        body.Append(s.Handles());
    } else {
        body = s.DataWithStrings();
    }
    body.PadToByte();
    DwgBitWriter sizes;
    sizes.RL(static_cast<std::uint32_t>(body.Bytes().size()));
    if (R2018()) sizes.RL(0);
    const std::string covered = sizes.ToString() + body.ToString();
    const std::uint16_t crc = DwgCrc16(DwgCrcSeed, covered);
    std::string out = DwgSentinel(sentinel, false) + covered;
    out.push_back(static_cast<char>(crc & 0xFF));
    out.push_back(static_cast<char>(crc >> 8));
    out += DwgSentinel(sentinel, true);
    return out;
}

// The header variables in their fixed order, in steps; each appends to the streams.
std::string DwgContentBuilder::HeaderSection() {
    DwgStreams s(v_, R2007Plus());
    HeaderSettings(s);
    HeaderTimesAndCurrent(s);
    HeaderSpaces(s);
    HeaderTablesAndUnits(s);
    if (R2007Plus()) HeaderCameraAndLights(s);
    auto& data = s.Data();
    for (int i = 0; i < 4; ++i) data.BS(0);
    if (R2004Plus()) {
        data.BL(0);
        data.BL(0);
        data.B(false);
    }
    return WrapSection(DwgHeaderSentinel, s, true);
}

// Version numbers, modes and the defaults of drawing commands (REQUIREDVERSIONS .. MENUNAME).
void DwgContentBuilder::HeaderSettings(DwgStreams& s) {
    auto& data = s.Data();
    if (R2013Plus()) data.BLL(0);  // REQUIREDVERSIONS
    data.BD(412148564080.0);
    data.BD(1.0);
    data.BD(1.0);
    data.BD(1.0);
    s.T("m");
    s.T("");
    s.T("");
    s.T("");
    data.BL(24);
    data.BL(0);
    if (!R2004Plus()) s.H(5, 0);  // current viewport entity header: R2000 only
    // DIMASO .. PELLIPSE
    data.B(true);   // DIMASO
    data.B(false);  // DIMSHO
    data.B(false);  // PLINEGEN
    data.B(false);  // ORTHOMODE
    data.B(true);   // REGENMODE
    data.B(true);   // FILLMODE
    data.B(false);  // QTEXTMODE
    data.B(true);   // PSLTSCALE
    data.B(false);  // LIMCHECK
    if (R2004Plus()) data.B(false);
    data.B(true);                                                        // USRTIMER
    data.B(false);                                                       // SKPOLY
    data.B(false);                                                       // ANGDIR
    data.B(false);                                                       // SPLFRAME
    data.B(true);                                                        // MIRRTEXT
    data.B(true);                                                        // WORLDVIEW
    data.B(true);                                                        // TILEMODE
    data.B(false);                                                       // PLIMCHECK
    data.B(true);                                                        // VISRETAIN
    data.B(false);                                                       // DISPSILH
    data.B(false);                                                       // PELLIPSE
    for (const int value : {1, 3020, 2, 4, 0, 0, 1, 0}) data.BS(value);  // PROXYGRAPHICS .. PDMODE
    if (R2004Plus()) {
        data.BL(0);
        data.BL(0);
        data.BL(0);
    }
    for (int i = 0; i < 5; ++i) data.BS(0);                                                    // USERI1..5
    for (const int value : {8, 6, 6, 6, 6, 6, 6, 3, 70, 0, 64, 4, 0, 50}) data.BS(value);      // SPLINESEGS .. TEXTQLTY
    for (const double value : {1.0, 0.2, 0.05, 0.1, 0.0, 0.0, 0.0, 0.0, 0.0}) data.BD(value);  // LTSCALE .. PLINEWID
    for (int i = 0; i < 5; ++i) data.BD(0);                                                    // USERR1..5
    for (int i = 0; i < 4; ++i) data.BD(0);                                                    // CHAMFERA..D
    data.BD(0.5);                                                                              // FACETRES
    data.BD(1.0);                                                                              // CMLSCALE
    data.BD(1.0);                                                                              // CELTSCALE
    if (!R2007Plus()) s.T("acad");                                                             // MENUNAME
}

// Dates, the handle seed and the current layer, styles and linetype (TDCREATE .. PSVPSCALE).
void DwgContentBuilder::HeaderTimesAndCurrent(DwgStreams& s) {
    auto& data = s.Data();
    const auto [createdDay, createdMs] = DwgJulianParts(created_);
    const auto [updatedDay, updatedMs] = DwgJulianParts(updated_);
    data.BL(createdDay);
    data.BL(createdMs);
    data.BL(updatedDay);
    data.BL(updatedMs);
    if (R2004Plus()) {
        data.BL(0);
        data.BL(0);
        data.BL(0);
    }
    data.BL(0);  // TDINDWG
    data.BL(0);
    data.BL(0);  // TDUSRTIMER
    data.BL(0);
    s.Cmc(CadColor::FromIndex(CadColor::ByLayer));  // CECOLOR
    data.H(0, next_);                               // HANDSEED, in the data stream in every version
    s.H(5, Layer0);                                 // CLAYER
    s.H(5, StandardStyle);                          // TEXTSTYLE
    s.H(5, LtypeByLayer);                           // CELTYPE
    if (R2007Plus()) s.H(5, 0);                     // CMATERIAL
    s.H(5, StandardDimstyle);                       // DIMSTYLE
    s.H(5, StandardMlineStyle);                     // CMLSTYLE
    data.BD(0);                                     // PSVPSCALE
}

// Insertion base, extents, limits and UCS of paper space and of model space.
void DwgContentBuilder::HeaderSpaces(DwgStreams& s) {
    auto& data = s.Data();
    const auto point3 = [&](const CadPoint3& p) { data.ThreeBD(p.X, p.Y, p.Z); };
    const double limX = Inches() ? 12.0 : 420.0;
    const double limY = Inches() ? 9.0 : 297.0;
    // Paper space, then model space.
    for (const bool model : {false, true}) {
        data.ThreeBD(0, 0, 0);  // insertion base
        if (model) {
            point3(extMin_);
            point3(extMax_);
        } else {
            data.ThreeBD(0, 0, 0);
            data.ThreeBD(0, 0, 0);
        }
        data.TwoRD(0, 0);
        data.TwoRD(limX, limY);
        data.BD(0);  // elevation
        data.ThreeBD(0, 0, 0);
        data.ThreeBD(1, 0, 0);
        data.ThreeBD(0, 1, 0);
        s.H(5, 0);   // UCS name
        s.H(5, 0);   // orthographic reference
        data.BS(0);  // orthographic view
        s.H(5, 0);   // base UCS
        for (int i = 0; i < 6; ++i) data.ThreeBD(0, 0, 0);
    }
}

// Dimension defaults, the table controls, the dictionaries, units and the space blocks.
void DwgContentBuilder::HeaderTablesAndUnits(DwgStreams& s) {
    auto& data = s.Data();
    DimensionValues(s);
    DimensionHandles(s);
    data.BS(-2);  // DIMLWD
    data.BS(-2);  // DIMLWE
    for (const auto control : {BlockControl, LayerControl, StyleControl, LtypeControl, ViewControl, UcsControl,
                               VportControl, AppidControl, DimstyleControl}) {
        s.H(3, control);
    }
    if (!R2004Plus()) s.H(3, VxControl);
    s.H(5, GroupDictionary);
    s.H(5, MlineStyleDictionary);
    s.H(5, NamedObjects);
    data.BS(1);   // TSTACKALIGN
    data.BS(70);  // TSTACKSIZE
    s.T("");      // HYPERLINKBASE
    s.T("");      // STYLESHEET
    s.H(5, LayoutDictionary);
    s.H(5, PlotSettingsDictionary);
    s.H(5, PlotStyleDictionary);
    if (R2004Plus()) {
        s.H(5, 0);  // materials
        s.H(5, 0);  // colours
    }
    if (R2007Plus()) s.H(5, 0);  // visual styles
    if (R2013Plus()) s.H(5, 0);
    data.BL(0x2A1D);  // CELWEIGHT by layer, lineweight display, end caps and joins
    data.BS(d_.Header.InsUnits);
    data.BS(0);                                     // CEPSNTYPE by layer
    s.T("{00000000-0000-0000-0000-000000000000}");  // FINGERPRINTGUID
    s.T("{00000000-0000-0000-0000-000000000000}");  // VERSIONGUID
    if (R2004Plus()) {
        data.RC(127);  // SORTENTS
        data.RC(0);    // INDEXCTL
        data.RC(1);    // HIDETEXT
        data.RC(1);    // XCLIPFRAME
        data.RC(2);    // DIMASSOC
        data.RC(0);    // HALOGAP
        data.BS(257);  // OBSCOLOR
        data.BS(257);  // INTERSECTIONCOLOR
        data.RC(0);    // OBSLTYPE
        data.RC(0);    // INTERSECTIONDISPLAY
        s.T("");       // PROJECTNAME
    }
    s.H(5, PaperSpace);
    s.H(5, ModelSpace);
    s.H(5, LtypeByLayer);
    s.H(5, LtypeByBlock);
    s.H(5, LtypeContinuous);
}

// Camera, solids history, lofting, location and light variables of R2007 and later.
void DwgContentBuilder::HeaderCameraAndLights(DwgStreams& s) {
    auto& data = s.Data();
    data.B(false);  // CAMERADISPLAY
    data.BL(0);
    data.BL(0);
    data.BD(0);
    data.BD(2);                     // STEPSPERSEC
    data.BD(6);                     // STEPSIZE
    data.BD(2);                     // 3DDWFPREC
    data.BD(50);                    // LENSLENGTH
    data.BD(0);                     // CAMERAHEIGHT
    data.RC(1);                     // SOLIDHIST
    data.RC(1);                     // SHOWHIST
    data.BD(0.25);                  // PSOLWIDTH
    data.BD(4);                     // PSOLHEIGHT
    data.BD(HalfPi);                // LOFTANG1
    data.BD(HalfPi);                // LOFTANG2
    data.BD(0);                     // LOFTMAG1
    data.BD(0);                     // LOFTMAG2
    data.BS(7);                     // LOFTPARAM
    data.RC(1);                     // LOFTNORMALS
    data.BD(37.795);                // LATITUDE
    data.BD(-122.394);              // LONGITUDE
    data.BD(0);                     // NORTHDIRECTION
    data.BL(-8000);                 // TIMEZONE
    data.RC(1);                     // LIGHTGLYPHDISPLAY
    data.RC(1);                     // TILEMODELIGHTSYNCH
    data.RC(2);                     // DWFFRAME
    data.RC(2);                     // DGNFRAME
    data.B(true);                   // REALWORLDSCALE
    s.Cmc(CadColor::FromIndex(1));  // INTERFERECOLOR
    s.H(5, 0);                      // INTERFEREOBJVS
    s.H(5, 0);                      // INTERFEREVPVS
    s.H(5, 0);                      // DRAGVS
    data.RC(0);                     // CSHADOW
    data.BD(0);                     // SHADOWPLANELOCATION
}

std::string DwgContentBuilder::ClassesSection() {
    struct ClassEntry {
        int Number;
        const char* Dxf;
        const char* Cpp;
    };
    const ClassEntry classes[] = {{ClassDictionaryWithDefault, "ACDBDICTIONARYWDFLT", "AcDbDictionaryWithDefault"},
                                  {ClassPlaceHolder, "ACDBPLACEHOLDER", "AcDbPlaceHolder"},
                                  {ClassLayout, "LAYOUT", "AcDbLayout"}};
    DwgStreams s(v_, true);
    auto& data = s.Data();
    if (R2004Plus()) {
        data.BS(ClassLayout);  // highest class number
        data.RC(0);
        data.RC(0);
        data.B(true);
    }
    for (const auto& entry : classes) {
        data.BS(entry.Number);
        data.BS(0);  // proxy flags
        s.T("ObjectDBX Classes");
        s.T(entry.Cpp);
        s.T(entry.Dxf);
        data.B(false);   // not a zombie
        data.BS(0x1F3);  // an object, not an entity
        if (R2004Plus()) {
            const int count = entry.Number == ClassLayout ? 2 : 1;
            data.BL(count);
            data.BL(0);
            data.BL(0);
            data.BL(0);
            data.BL(0);
        }
    }
    std::string out = WrapSection(DwgClassesSentinel, s, false);
    if (R2004Plus()) out.append(8, '\0');
    return out;
}

std::string DwgContentBuilder::AuxHeader() const {
    const auto [createdDay, createdMs] = DwgJulianParts(created_);
    const auto [updatedDay, updatedMs] = DwgJulianParts(updated_);
    const std::uint16_t release = v_ == CadVersion::AC1015   ? 23
                                  : v_ == CadVersion::AC1018 ? 25
                                  : v_ == CadVersion::AC1024 ? 29
                                  : v_ == CadVersion::AC1027 ? 31
                                                             : 33;
    DwgBitWriter w;
    w.RC(0xFF);
    w.RC(0x77);
    w.RC(0x01);
    w.RS(release);
    w.RS(0);
    w.RL(1);  // saves
    w.RL(0xFFFFFFFFu);
    w.RS(1);
    w.RS(1);
    w.RL(0);
    w.RS(release);
    w.RS(0);
    w.RS(release);
    w.RS(0);
    for (const int value : {5, 0x893, 5, 0x893, 0, 1}) w.RS(static_cast<std::uint16_t>(value));
    for (int i = 0; i < 5; ++i) w.RL(0);
    w.RL(static_cast<std::uint32_t>(createdDay));
    w.RL(static_cast<std::uint32_t>(createdMs));
    w.RL(static_cast<std::uint32_t>(updatedDay));
    w.RL(static_cast<std::uint32_t>(updatedMs));
    w.RLL(next_);
    w.RS(0);
    w.RS(1);
    for (int i = 0; i < 3; ++i) w.RL(0);
    w.RL(1);
    for (int i = 0; i < 4; ++i) w.RL(0);
    return w.ToString();
}

}  // namespace tessaly::exporting::cad::detail
