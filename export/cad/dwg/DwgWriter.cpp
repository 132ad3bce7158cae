/*
 * Builds a complete DWG file in memory and writes it to the stream in one call. DwgWriter::Write
 * gets the encoded drawing from BuildDwgContent and picks one of two layouts: R2000File lays the
 * areas end to end behind a table of locators for AC1015, and PagedFile cuts them into checksummed
 * pages for the other versions it accepts. Both reserve the start of the file as zeros and fill it
 * in once the positions of the data are known, so the order of the steps decides the offsets.
 */
#include "export/cad/dwg/DwgWriter.h"

#include <algorithm>
#include <cstring>
#include <ostream>

#include "export/cad/dwg/detail/DwgBitWriter.h"
#include "export/cad/dwg/detail/DwgChecksums.h"
#include "export/cad/dwg/detail/DwgContent.h"
#include "export/cad/dwg/detail/DwgLiteralStream.h"
#include "export/cad/dwg/detail/DwgStreams.h"
#include "export/cad/CadDocument.h"
#include "platform/Exceptions.h"

namespace tessaly::exporting::cad {

namespace {

using namespace detail;

// Overwrites four bytes in little-endian order. They have to exist already, since the string is
// not grown here.
void PutRL(std::string& out, std::size_t at, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) out[at + static_cast<std::size_t>(i)] = static_cast<char>(value >> (8 * i));
}

void AddRL(std::string& out, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>(value >> (8 * i)));
}

void AddRLL(std::string& out, std::uint64_t value) {
    for (int i = 0; i < 8; ++i) out.push_back(static_cast<char>(value >> (8 * i)));
}

void AddRS(std::string& out, std::uint16_t value) {
    out.push_back(static_cast<char>(value & 0xFF));
    out.push_back(static_cast<char>(value >> 8));
}

// Object map: blocks of at most 2032 bytes of (handle delta, location delta) pairs, each with
// a big-endian size and CRC, ending with an empty block.
std::string ObjectMap(const std::vector<std::pair<std::uint64_t, std::int64_t>>& entries) {
    // The limit covers the two size bytes and the pairs, but not the CRC that follows them.
    constexpr std::size_t MaxBlock = 2032;
    std::string out;
    std::string block;
    std::uint64_t lastHandle = 0;
    std::int64_t lastLocation = 0;
    auto flush = [&] {
        std::string sized;
        // The size counts its own two bytes, so the empty end block has size 2. The CRC is taken
        // over the size and the pairs together.
        const std::size_t size = block.size() + 2;
        sized.push_back(static_cast<char>(size >> 8));
        sized.push_back(static_cast<char>(size & 0xFF));
        sized += block;
        const std::uint16_t crc = DwgCrc16(DwgCrcSeed, sized);
        sized.push_back(static_cast<char>(crc >> 8));
        sized.push_back(static_cast<char>(crc & 0xFF));
        out += sized;
        block.clear();
        // Each block starts again from zero, so its first pair holds the full handle and location
        // and the block can be read without the ones before it.
        lastHandle = 0;
        lastLocation = 0;
    };
    for (const auto& [handle, location] : entries) {
        std::string pair;
        AppendModularChar(pair, static_cast<std::int64_t>(handle - lastHandle));
        AppendModularChar(pair, location - lastLocation);
        // The pair was encoded against the block that is now full. After the flush it has to be
        // encoded again as absolute values, or the new block would start with a delta from an
        // entry it does not contain.
        if (block.size() + 2 + pair.size() > MaxBlock) {
            flush();
            pair.clear();
            AppendModularChar(pair, static_cast<std::int64_t>(handle));
            AppendModularChar(pair, location);
        }
        block += pair;
        lastHandle = handle;
        lastLocation = location;
    }
    // Without this test an empty map would get two end blocks instead of one.
    if (!block.empty()) flush();
    flush();  // the empty end block
    return out;
}

bool HasPreview(const CadDocument& document) {
    // A PNG needs AC1027; BMP and WMF pictures fit every version.
    if (!document.Preview || document.Preview->Data.empty()) return false;
    return document.Preview->Type != CadPreviewType::Png || AtLeast(document.Header.Version, CadVersion::AC1027);
}

// Sentinel, size, the header entry and the picture entry, their bytes, end sentinel. Entry
// positions are file offsets, so the block's own offset is needed.
std::string PreviewBlock(const CadPreview& preview, std::size_t address) {
    std::string out = DwgSentinel(DwgPreviewSentinel, false);
    // Counts what lies between this field and the end sentinel: the entry count, two entries of 9
    // bytes (type, address, size), and the bytes of both.
    AddRL(out, static_cast<std::uint32_t>(1 + 2 * 9 + preview.Header.size() + preview.Data.size()));
    out.push_back(2);
    // Skips the 16-byte sentinel, the size, the entry count and both entries, 39 bytes in all: a
    // block at 0x120 has its header bytes at 0x147.
    const std::size_t headerAddress = address + 16 + 4 + 1 + 2 * 9;
    out.push_back(1);
    AddRL(out, static_cast<std::uint32_t>(headerAddress));
    AddRL(out, static_cast<std::uint32_t>(preview.Header.size()));
    out.push_back(static_cast<char>(preview.Type));
    AddRL(out, static_cast<std::uint32_t>(headerAddress + preview.Header.size()));
    AddRL(out, static_cast<std::uint32_t>(preview.Data.size()));
    out.append(preview.Header.begin(), preview.Header.end());
    out.append(preview.Data.begin(), preview.Data.end());
    out += DwgSentinel(DwgPreviewSentinel, true);
    return out;
}

std::string R2000File(const CadDocument& document, const DwgContent& content) {
    // 0x19 bytes of fixed fields, six locators of 9 bytes up to 0x4F, a 2-byte CRC and 16 closing
    // bytes make 0x61.
    constexpr std::size_t HeaderSize = 0x61;
    std::string file(HeaderSize, '\0');
    file.reserve(HeaderSize + content.AuxHeader.size() + content.HeaderSection.size() + content.ClassesSection.size() +
                 content.Records.size() + content.Objects.size() * 8 + 0x10000);
    std::memcpy(file.data(), "AC1015", 6);
    file[0x0B] = 15;  // maintenance release
    file[0x0C] = 1;
    file[0x11] = 0x1F;  // saving application's release and maintenance
    file[0x12] = 0x08;
    file[0x13] = 30;  // code page 1252
    file[0x15] = 6;   // locator records

    struct Locator {
        std::size_t Address = 0;
        std::size_t Size = 0;
    } locators[6];
    // Notes the position before appending, so the locator points at the first byte. Records are
    // numbered independently of their order in the file; number 3 is never placed and keeps
    // address and size 0.
    auto place = [&](int record, const std::string& bytes) {
        locators[record] = {file.size(), bytes.size()};
        file += bytes;
    };
    place(5, content.AuxHeader);
    if (HasPreview(document)) {
        // The field stays 0 when there is no preview. Patching it does not change the file size,
        // so the address passed to PreviewBlock on the next line is the same one.
        PutRL(file, 0x0D, static_cast<std::uint32_t>(file.size()));
        file += PreviewBlock(*document.Preview, file.size());
    }
    place(0, content.HeaderSection);
    place(1, content.ClassesSection);
    std::vector<std::pair<std::uint64_t, std::int64_t>> map;
    map.reserve(content.Objects.size());
    // The records without the paged container's section mark.
    constexpr std::size_t Mark = 4;
    // Has to run before the records are appended, while file.size() is still where they will
    // start. Object offsets count the 4-byte mark that is left out here: with the file at 0x1000,
    // an object at offset 4 lands at 0x1000.
    for (const auto& object : content.Objects)
        map.emplace_back(object.Handle, static_cast<std::int64_t>(file.size() + object.Offset - Mark));
    file.append(content.Records, Mark);
    place(2, ObjectMap(map));
    place(4, content.Template);

    for (int i = 0; i < 6; ++i) {
        // Locator 2, for example, starts at 0x19 + 18 = 0x2B with its number, followed by the
        // address and the size.
        const std::size_t at = 0x19 + static_cast<std::size_t>(i) * 9;
        file[at] = static_cast<char>(i);
        PutRL(file, at + 1, static_cast<std::uint32_t>(locators[i].Address));
        PutRL(file, at + 5, static_cast<std::uint32_t>(locators[i].Size));
    }
    // Covers everything ahead of the CRC field, so the preview address and the locators have to be
    // final by now. It is stored low byte first, unlike the CRCs of the object map.
    const std::uint16_t crc = DwgCrc16(DwgCrcSeed, std::string_view(file.data(), 0x4F));
    file[0x4F] = static_cast<char>(crc & 0xFF);
    file[0x50] = static_cast<char>(crc >> 8);
    static constexpr std::uint8_t Tail[16] = {0x95, 0xA0, 0x4E, 0x28, 0x99, 0x82, 0x1A, 0xE5,
                                              0x5E, 0x41, 0xE0, 0x5F, 0x9D, 0x3A, 0x4D, 0x00};
    std::memcpy(file.data() + 0x51, Tail, 16);
    return file;
}

// ---- Paged container ---------------------------------------------------------------------

constexpr std::uint32_t MaxPageData = 0x7400;

// One named section before it is cut into pages. Bytes holds the plain data; Compressed selects
// how AddSection stores it. Name is only a pointer, so it has to outlive the section, as the
// string literals used here do.
struct SectionData {
    const char* Name;
    std::uint32_t Id;
    bool Compressed;
    std::string Bytes;
};

// Where a page went. SizeOnDisk includes the page header and the padding, DataSize counts the real
// data without zero fill, and Start is the position of that data in its section (0 for the two map
// pages).
struct PageRecord {
    std::uint32_t Id;
    std::size_t Offset;
    std::size_t SizeOnDisk;
    std::uint32_t DataSize;
    std::uint64_t Start;
};

constexpr std::size_t PaddedTo32(std::size_t size) {
    // 0x21 becomes 0x40, while 0x20 stays as it is.
    return (size + 0x1F) & ~std::size_t{0x1F};
}

// A 16-bit count, the text and a terminator that the count includes. "AB" takes 8 bytes as UTF-16
// and 5 in the code page; an empty text is a count of 1 and the terminator. The cut at 0x7FFE
// keeps the count within 0x7FFF.
std::string PagedText(CadVersion version, std::string_view utf8) {
    std::string out;
    if (AtLeast(version, CadVersion::AC1021)) {
        const std::u16string units = DwgUtf16(utf8);
        const std::size_t count = std::min<std::size_t>(units.size(), 0x7FFE);
        AddRS(out, static_cast<std::uint16_t>(count + 1));
        for (std::size_t i = 0; i < count; ++i) AddRS(out, static_cast<std::uint16_t>(units[i]));
        AddRS(out, 0);
    } else {
        std::string bytes = DwgCodePageText(utf8);
        if (bytes.size() > 0x7FFE) bytes.resize(0x7FFE);
        AddRS(out, static_cast<std::uint16_t>(bytes.size() + 1));
        out += bytes;
        out.push_back('\0');
    }
    return out;
}

std::string SummarySection(const CadDocument& document) {
    const CadSummaryInfo& info = document.SummaryInfo;
    const CadVersion version = document.Header.Version;
    std::string out;
    // The fields carry no tags, so a reader knows them only by their order; empty ones are written
    // too.
    for (const auto* text : {&info.Title, &info.Subject, &info.Author, &info.Keywords, &info.Comments,
                             &info.LastSavedBy, &info.RevisionNumber, &info.HyperlinkBase}) {
        out += PagedText(version, *text);
    }
    const auto [createdDay, createdMs] = DwgJulianParts(DwgJulianDate(info.Created));
    const auto [updatedDay, updatedMs] = DwgJulianParts(DwgJulianDate(info.Modified));
    AddRL(out, 0);  // editing time
    AddRL(out, 0);
    AddRL(out, static_cast<std::uint32_t>(createdDay));
    AddRL(out, static_cast<std::uint32_t>(createdMs));
    AddRL(out, static_cast<std::uint32_t>(updatedDay));
    AddRL(out, static_cast<std::uint32_t>(updatedMs));
    // The count is a 16-bit field. The loop uses the same limited number, so the count and the
    // pairs that follow agree.
    const std::size_t custom = std::min<std::size_t>(info.CustomProperties.size(), 0xFFFF);
    AddRS(out, static_cast<std::uint16_t>(custom));
    for (std::size_t i = 0; i < custom; ++i) {
        out += PagedText(version, info.CustomProperties[i].Name);
        out += PagedText(version, info.CustomProperties[i].Value);
    }
    AddRL(out, 0);
    AddRL(out, 0);
    return out;
}

// Assembles the paged layout in file_. Build works once per object: it moves the content into
// pages and finally moves file_ out. The document is held by reference and has to outlive the
// call.
class PagedFile {
public:
    PagedFile(const CadDocument& document, DwgContent content) : document_(document), content_(std::move(content)) {}

    std::string Build();

private:
    void AddSection(SectionData section);
    std::string Compress(std::string_view bytes) const;
    void AddSystemPage(std::uint32_t id, std::uint32_t type, const std::string& data);
    // The steps of Build.
    void AddSections();
    std::string SectionMap();
    std::size_t AddPageMap(std::uint32_t pageMapId);
    std::string HeaderBlock(std::uint32_t sectionMapId, std::uint32_t pageMapId, std::size_t pageMapOffset,
                            std::size_t entries) const;
    void WriteFileHeader(const std::string& block);

    const CadDocument& document_;
    DwgContent content_;
    // The first 0x100 bytes are kept for the header, which WriteFileHeader fills last. Since they
    // are there from the start, file_.size() is at any moment the file offset of the next page.
    std::string file_ = std::string(0x100, '\0');
    // Only appended to, in file order. The descriptions refer to it by index and the page map
    // lists it as it stands, so it must not be sorted.
    std::vector<PageRecord> pages_;
    struct Description {
        SectionData Section;  // its bytes are released once paged
        std::uint64_t Size;
        std::uint32_t MaxSize;
        std::vector<std::size_t> Pages;  // indices into pages_
    };
    std::vector<Description> descriptions_;
    // Numbers data pages first, then the section map and the page map, which makes the page map's
    // id the highest.
    std::uint32_t nextPageId_ = 1;
    std::size_t summaryAddress_ = 0;
    std::size_t previewAddress_ = 0;
};

// Stores the data as literal runs, so the result is no shorter than the input and its length
// depends only on the input's length. AddPageMap relies on that to work out its own size; a method
// whose output depends on the content would break it.
std::string PagedFile::Compress(std::string_view bytes) const {
    return DwgLiteralStream(bytes);
}

void PagedFile::AddSection(SectionData section) {
    Description description{std::move(section), 0, MaxPageData, {}};
    auto& bytes = description.Section.Bytes;
    description.Size = bytes.size();
    // Taking the padded size as the page limit makes the loop below run once: 200 bytes give a
    // limit of 224, and 90 bytes the minimum of 128.
    if (!description.Section.Compressed) {
        // Stored raw in one page of the section's own size.
        description.MaxSize = static_cast<std::uint32_t>(std::max<std::size_t>(0x80, PaddedTo32(bytes.size())));
    }
    const std::size_t max = description.MaxSize;
    // 70000 compressed bytes start pages at 0, 29696 and 59392, the last with 10608 bytes of data.
    // An empty section gets no page but is still described in the section map.
    for (std::size_t start = 0; start < bytes.size(); start += max) {
        const std::size_t count = std::min(max, bytes.size() - start);
        std::string plain = bytes.substr(start, count);
        // Each page is filled up with zeros to the limit before it is stored; the real length goes
        // into the page record.
        plain.resize(max, '\0');
        const std::string stored = description.Section.Compressed ? Compress(plain) : plain;
        const std::size_t offset = file_.size();
        std::string header;
        AddRL(header, 0x4163043Bu);
        AddRL(header, description.Section.Id);
        AddRL(header, static_cast<std::uint32_t>(stored.size()));
        const std::size_t onDisk = PaddedTo32(32 + stored.size());
        AddRL(header, static_cast<std::uint32_t>(onDisk));
        AddRLL(header, start);
        // Holds the place of the header checksum at byte 24, which has to be zero while that
        // checksum is computed.
        AddRL(header, 0);
        const std::uint32_t dataChecksum = DwgPageChecksum(0, stored);
        AddRL(header, dataChecksum);
        // The data checksum is the seed of the header checksum, so it has to be computed and
        // appended first.
        PutRL(header, 24, DwgPageChecksum(dataChecksum, header));
        // The mask depends on the file offset, so a page cannot be moved once it is written. It is
        // applied after the checksum, which covers the plain header.
        const std::uint32_t mask = 0x4164536Bu ^ static_cast<std::uint32_t>(offset);
        for (std::size_t w = 0; w < 32; w += 4) {
            std::uint32_t word = 0;
            for (int i = 0; i < 4; ++i)
                word |= static_cast<std::uint32_t>(static_cast<std::uint8_t>(header[w + static_cast<std::size_t>(i)]))
                        << (8 * i);
            PutRL(header, w, word ^ mask);
        }
        file_ += header;
        file_ += stored;
        file_.resize(offset + onDisk, '\0');
        // The current size is the index the record gets on the next line.
        description.Pages.push_back(pages_.size());
        pages_.push_back({nextPageId_++, offset, onDisk, static_cast<std::uint32_t>(count), start});
    }
    // Frees the plain bytes now that they are in file_; the name, id and flag stay for SectionMap.
    bytes = {};
    descriptions_.push_back(std::move(description));
}

// Writes a map page: a 20-byte header, unmasked, and the stored data. The id is not in the page
// itself, only in the page map.
void PagedFile::AddSystemPage(std::uint32_t id, std::uint32_t type, const std::string& data) {
    const std::string stored = Compress(data);
    std::string header;
    AddRL(header, type);
    AddRL(header, static_cast<std::uint32_t>(data.size()));
    AddRL(header, static_cast<std::uint32_t>(stored.size()));
    AddRL(header, 2);
    AddRL(header, 0);
    // Here the header comes first, with its checksum field still zero, and its result seeds the
    // checksum of the data, the reverse of the section pages.
    PutRL(header, 16, DwgPageChecksum(DwgPageChecksum(0, header), stored));
    const std::size_t offset = file_.size();
    file_ += header;
    file_ += stored;
    file_.resize(PaddedTo32(file_.size()), '\0');
    pages_.push_back({id, offset, file_.size() - offset, static_cast<std::uint32_t>(data.size()), 0});
}

// Pages in file order: summary, preview, history, objects, free space, template, handles,
// classes, auxiliary header, header.
void PagedFile::AddSections() {
    // Points past the 32-byte page header to the data itself, so it has to be taken before the
    // page is added. The section is stored raw, which lets a plain file offset reach its contents.
    summaryAddress_ = file_.size() + 32;
    AddSection({"AcDb:SummaryInfo", 9, false, SummarySection(document_)});
    if (HasPreview(document_)) {
        // The entries inside the preview block hold absolute file offsets, so the address of its
        // data is needed before the block is built.
        previewAddress_ = file_.size() + 32;
        AddSection({"AcDb:Preview", 10, false, PreviewBlock(*document_.Preview, previewAddress_)});
    }
    std::string history;
    for (int i = 0; i < 3; ++i) AddRL(history, 0);
    AddSection({"AcDb:RevHistory", 8, true, history});

    // Built while the object list is still there. The offsets are used unchanged, as the records
    // go into their section with the leading mark included.
    std::vector<std::pair<std::uint64_t, std::int64_t>> map;
    map.reserve(content_.Objects.size());
    for (const auto& object : content_.Objects)
        map.emplace_back(object.Handle, static_cast<std::int64_t>(object.Offset));
    // Kept for the free space section, because the list is released on the next line to save
    // memory before the pages are built.
    const std::size_t objectCount = content_.Objects.size();
    content_.Objects = {};
    // Pages hold a little more than their data: header, run length and padding.
    file_.reserve(file_.size() + content_.Records.size() + content_.Records.size() / 64 + 16 * 0x8000);
    AddSection({"AcDb:AcDbObjects", 7, true, std::move(content_.Records)});

    const auto [updatedDay, updatedMs] = DwgJulianParts(DwgJulianDate(document_.SummaryInfo.Modified));
    std::string freeSpace;
    AddRL(freeSpace, 0);
    AddRL(freeSpace, static_cast<std::uint32_t>(objectCount));
    AddRL(freeSpace, static_cast<std::uint32_t>(updatedDay));
    AddRL(freeSpace, static_cast<std::uint32_t>(updatedMs));
    AddRL(freeSpace, 0);
    freeSpace.push_back(4);
    for (const std::uint32_t value : {0x32u, 0u, 0x64u, 0u, 0x200u, 0u, 0xFFFFFFFFu, 0u}) AddRL(freeSpace, value);
    AddSection({"AcDb:ObjFreeSpace", 6, true, freeSpace});
    AddSection({"AcDb:Template", 5, true, content_.Template});
    AddSection({"AcDb:Handles", 4, true, ObjectMap(map)});
    AddSection({"AcDb:Classes", 3, true, content_.ClassesSection});
    AddSection({"AcDb:AuxHeader", 2, true, content_.AuxHeader});
    AddSection({"AcDb:Header", 1, true, content_.HeaderSection});
}

// Section map: an empty first description, then the sections by descending id.
std::string PagedFile::SectionMap() {
    // Safe to reorder only because the descriptions hold their page indices themselves; pages_
    // keeps its file order.
    std::sort(descriptions_.begin(), descriptions_.end(),
              [](const auto& a, const auto& b) { return a.Section.Id > b.Section.Id; });
    std::string sectionMap;
    const auto count = static_cast<std::uint32_t>(descriptions_.size() + 1);
    for (const std::uint32_t value : {count, 2u, MaxPageData, 0u, count}) AddRL(sectionMap, value);
    auto describe = [&](std::uint64_t size, std::uint32_t pageCount, std::uint32_t maxSize, bool compressed,
                        std::uint32_t id, std::string_view name) {
        // Each description takes 96 bytes: the 64-bit size, six 32-bit fields and the name filled
        // with zeros to 64 bytes.
        AddRLL(sectionMap, size);
        AddRL(sectionMap, pageCount);
        AddRL(sectionMap, maxSize);
        AddRL(sectionMap, 1);
        AddRL(sectionMap, compressed ? 2 : 1);
        AddRL(sectionMap, id);
        AddRL(sectionMap, 0);  // not encrypted
        std::string fixedName(name);
        fixedName.resize(64, '\0');
        sectionMap += fixedName;
    };
    describe(0, 0, MaxPageData, false, 0, "");
    for (const auto& description : descriptions_) {
        describe(description.Size, static_cast<std::uint32_t>(description.Pages.size()), description.MaxSize,
                 description.Section.Compressed, description.Section.Id, description.Section.Name);
        // The 16-byte page entries follow their description directly, and the page count written
        // in it tells how many there are.
        for (const auto index : description.Pages) {
            AddRL(sectionMap, pages_[index].Id);
            AddRL(sectionMap, pages_[index].DataSize);
            AddRLL(sectionMap, pages_[index].Start);
        }
    }
    return sectionMap;
}

// Page map: every page in file order with its size on disk, itself included; its own size is
// known before it is written because literal runs have a fixed length. Gives the number of
// entries.
std::size_t PagedFile::AddPageMap(std::uint32_t pageMapId) {
    const std::size_t entries = pages_.size() + 1;
    // A string of zeros stands in for the map, since only its length matters. With 11 pages
    // written there are 12 entries, 96 bytes, to which the literal run and the 20-byte page header
    // are added.
    const std::size_t pageMapOnDisk = PaddedTo32(20 + DwgLiteralStream(std::string(entries * 8, '\0')).size());
    std::string pageMap;
    for (const auto& page : pages_) {
        AddRL(pageMap, page.Id);
        AddRL(pageMap, static_cast<std::uint32_t>(page.SizeOnDisk));
    }
    AddRL(pageMap, pageMapId);
    AddRL(pageMap, static_cast<std::uint32_t>(pageMapOnDisk));
    // This has to be the last page added, as a later one would be missing from the map.
    AddSystemPage(pageMapId, 0x41630E3Bu, pageMap);
    return entries;
}

// The masked header block, for a file whose pages are all written.
std::string PagedFile::HeaderBlock(std::uint32_t sectionMapId, std::uint32_t pageMapId, std::size_t pageMapOffset,
                                   std::size_t entries) const {
    const std::size_t end = file_.size();
    std::string block("AcFssFcAJMB", 11);
    block.push_back('\0');
    for (const std::uint32_t value : {0u, 0x6Cu, 4u, 0u, 0u, 0u, 1u, pageMapId}) AddRL(block, value);
    // Page positions in this block are counted from the end of the 0x100-byte file header, but the
    // position of the header copy is a plain file offset.
    AddRLL(block, end - 0x100);  // end of the last page
    AddRLL(block, end);          // header copy
    AddRL(block, 0);             // gaps
    AddRL(block, static_cast<std::uint32_t>(entries));
    AddRL(block, 0x20);
    AddRL(block, 0x80);
    AddRL(block, 0x40);
    AddRL(block, pageMapId);
    AddRLL(block, pageMapOffset - 0x100);
    AddRL(block, sectionMapId);
    AddRL(block, pageMapId);  // page array size: the highest id
    AddRL(block, 0);          // gap array size
    AddRL(block, 0);
    // The CRC covers the unmasked block with its own field, the last four bytes, still zero.
    // Masking therefore comes afterwards.
    PutRL(block, 0x68, DwgCrc32(0, block));
    std::uint8_t mask[0x6C];
    DwgMaskBytes(mask, sizeof mask);
    for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>(block[i] ^ static_cast<char>(mask[i]));
    return block;
}

// The fixed fields at the start of the file, the header block and its copy at the end.
void PagedFile::WriteFileHeader(const std::string& block) {
    const CadVersion version = document_.Header.Version;
    std::memcpy(file_.data(), VersionCode(version).data(), 6);
    file_[0x0B] = static_cast<char>(version == CadVersion::AC1018 ? 0x68 : 0);
    file_[0x0C] = 3;
    // Remains 0 when AddSections wrote no preview.
    PutRL(file_, 0x0D, static_cast<std::uint32_t>(previewAddress_));
    file_[0x11] = 0x1F;
    file_[0x12] = 0x08;
    file_[0x13] = 30;
    file_[0x16] = 0x1F;
    file_[0x17] = 0x08;
    PutRL(file_, 0x20, static_cast<std::uint32_t>(summaryAddress_));
    PutRL(file_, 0x28, 0x80);
    std::memcpy(file_.data() + 0x80, block.data(), block.size());
    // Appends bytes 0x80 to 0xFF, the block and the zeros behind it. Nothing may be added between
    // HeaderBlock and this line, because the block already records the current end of the file as
    // the place of its copy.
    file_.append(file_, 0x80, 0x80);
}

// The sections' pages, then the section map and the page map; the header block at the start
// of the file points at them.
std::string PagedFile::Build() {
    AddSections();
    // Both ids are taken after the sections have used theirs, because HeaderBlock gives the page
    // map's id as the highest.
    const std::uint32_t sectionMapId = nextPageId_++;
    const std::uint32_t pageMapId = nextPageId_++;
    AddSystemPage(sectionMapId, 0x4163003Bu, SectionMap());
    // Taken before the page map is added, so that it is the offset of that page and not of its
    // end.
    const std::size_t pageMapOffset = file_.size();
    const std::size_t entries = AddPageMap(pageMapId);
    WriteFileHeader(HeaderBlock(sectionMapId, pageMapId, pageMapOffset, entries));
    return std::move(file_);
}

}  // namespace

void DwgWriter::Write(const CadDocument& document, std::ostream& stream) const {
    const CadVersion version = document.Header.Version;
    // Refused before any content is built or written.
    if (version == CadVersion::AC1009 || version == CadVersion::AC1021)
        throw NotSupportedError("A DWG file is not written in version " + std::string(VersionCode(version)) + ".");
    DwgContent content = BuildDwgContent(document);
    const std::string bytes =
        version == CadVersion::AC1015 ? R2000File(document, content) : PagedFile(document, std::move(content)).Build();
    // File offsets are 32-bit fields.
    if (bytes.size() > 0xFFFFFFFFu) throw OverflowError("The drawing is too large for a DWG file.");
    stream.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace tessaly::exporting::cad
