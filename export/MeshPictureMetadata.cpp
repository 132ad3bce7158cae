/*
 * Turns one set of document fields into two forms, a list of named texts and an XMP packet in XML.
 * Both skip fields that are absent or blank, so neither form holds empty entries. The packet is
 * put together in a body string first, and the fixed wrapper goes around it only if something was
 * added.
 */
#include "export/MeshPictureMetadata.h"

#include "common/Utf8.h"
#include "export/detail/WriterSupport.h"

namespace tessaly::exporting {

std::vector<std::pair<std::string, std::string>> MeshPictureMetadata::Texts(const MeshExportMetadata& metadata) {
    std::vector<std::pair<std::string, std::string>> texts;
    auto text = [&](const char* key, const std::optional<std::string>& value) {
        if (detail::HasText(value)) texts.emplace_back(key, *value);
    };
    text("Title", metadata.Title);
    text("Author", metadata.Author);
    text("Description", metadata.Subject);
    text("Keywords", metadata.Keywords);
    // A blank creator counts as missing, so the producer takes its place; if that is blank too, no
    // entry is made.
    text("Software", detail::HasText(metadata.Creator) ? metadata.Creator : metadata.Producer);
    if (metadata.Created) text("Creation Time", detail::RoundTripText(*metadata.Created));
    return texts;
}

std::string MeshPictureMetadata::Xmp(const MeshExportMetadata& metadata) {
    std::string body;
    // Only the value is escaped. The open and close parts go out as raw markup, so they must
    // balance each other and never carry document text.
    auto element = [&](std::string_view name, std::string_view open, std::string_view value, std::string_view close) {
        body += "<";
        body += name;
        body += ">";
        body += open;
        detail::AppendXmlText(body, value);
        body += close;
        body += "</";
        body += name;
        body += ">";
    };
    auto alternative = [&](std::string_view name, const std::optional<std::string>& value) {
        if (detail::HasText(value))
            element(name, "<rdf:Alt><rdf:li xml:lang=\"x-default\">", *value, "</rdf:li></rdf:Alt>");
    };
    auto simple = [&](std::string_view name, const std::optional<std::string>& value) {
        if (detail::HasText(value)) element(name, "", *value, "");
    };
    alternative("dc:title", metadata.Title);
    if (detail::HasText(metadata.Author))
        element("dc:creator", "<rdf:Seq><rdf:li>", *metadata.Author, "</rdf:li></rdf:Seq>");
    alternative("dc:description", metadata.Subject);
    if (detail::HasText(metadata.Keywords)) {
        body += "<dc:subject><rdf:Bag>";
        const std::string_view keywords = *metadata.Keywords;
        std::size_t start = 0;
        // The bound is inclusive so that the piece after the last separator is handled too. "a,
        // b;" gives "a", "b" and an empty piece starting at position 5, which is dropped; the next
        // start, 6, ends the loop.
        while (start <= keywords.size()) {
            std::size_t end = keywords.find_first_of(",;", start);
            if (end == std::string_view::npos) end = keywords.size();
            const auto word = common::utf8::TrimWhiteSpace(keywords.substr(start, end - start));
            if (!word.empty()) {
                body += "<rdf:li>";
                detail::AppendXmlText(body, word);
                body += "</rdf:li>";
            }
            start = end + 1;
        }
        body += "</rdf:Bag></dc:subject>";
        simple("pdf:Keywords", metadata.Keywords);
    }
    simple("xmp:CreatorTool", metadata.Creator);
    simple("pdf:Producer", metadata.Producer);
    if (metadata.Created) simple("xmp:CreateDate", detail::RoundTripText(*metadata.Created));
    if (metadata.Modified) simple("xmp:ModifyDate", detail::RoundTripText(*metadata.Modified));
    if (body.empty()) return {};
    // Every prefix used in the body has to be declared here, so an element from another namespace
    // needs its xmlns added.
    return "<?xpacket begin=\"\xEF\xBB\xBF\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>"
           "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">"
           "<rdf:Description rdf:about=\"\" xmlns:dc=\"http://purl.org/dc/elements/1.1/\" "
           "xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\" xmlns:pdf=\"http://ns.adobe.com/pdf/1.3/\">" +
           body + "</rdf:Description></rdf:RDF></x:xmpmeta><?xpacket end=\"w\"?>";
}

}  // namespace tessaly::exporting
