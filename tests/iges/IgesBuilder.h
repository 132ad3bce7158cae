/*
 * Collects Global fields and entities in memory and lays them out as the text of a whole IGES
 * file, with its S, G, D, P and T sections, when Text is called. Adding an entity gives the
 * directory pointer that later entities can refer to, so a referenced entity is normally added
 * first. Line numbers, counts and back pointers are worked out during the layout, but a test may
 * override some of them to get a file that contradicts itself. Parameter texts are written as
 * given and not checked.
 */
#pragma once
// Writes small IGES files in the fixed 80-column form for the tests.
#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace tessaly::iges::testing {

class IgesBuilder {
public:
    struct Entity {
        int Type = 0;
        std::string Parameters;  // after the type number, without the record delimiter
        int Form = 0;
        int Matrix = 0;  // DE pointer of a 124
        int Color = 0;
        std::string Status = "00000000";
        // Only negative values mean the real count or pointer; a 0 is written to the file as 0.
        int LineCount = -1;         // -1: the real count
        int ParameterPointer = -1;  // -1: the real pointer
    };

    IgesBuilder() {
        // Fields 3 .. 24 of a Global section in millimetres.
        global_ = {{3, "4Htest"}, {4, "8Htest.igs"}, {5, "7HTessaly"}, {6, "3H1.0"},
                   {7, "32"},     {8, "38"},         {9, "6"},         {10, "308"},
                   {11, "15"},    {12, "4Htest"},    {13, "1."},       {14, "2"},
                   {15, "2HMM"},  {16, "1"},         {17, "0.01"},     {18, "15H20260101.120000"},
                   {19, "0.001"}, {20, "1000."},     {21, "6HAuthor"}, {22, "3HOrg"},
                   {23, "11"},    {24, "0"}};
    }

    // Sets a Global field (3 and up) to its parameter text; an empty text leaves it empty.
    IgesBuilder& Global(int field, std::string text) {
        // Fields 1 and 2 are fixed in Text, so values set for them are not written. Strings need
        // their Hollerith count from the caller, as in "4Htest".
        global_[field] = std::move(text);
        return *this;
    }
    // Drops every Global field from this one on.
    IgesBuilder& GlobalUpTo(int lastField) {
        // The given field itself stays: GlobalUpTo(13) keeps 3 to 13 and erases 14 and up. erase
        // returns the next iterator, which keeps the loop valid.
        for (auto it = global_.begin(); it != global_.end();)
            it = it->first > lastField ? global_.erase(it) : std::next(it);
        return *this;
    }

    // Appends an entity and returns its DE pointer.
    int Add(int type, std::string parameters, int form = 0, int matrix = 0, int color = 0,
            std::string status = "00000000") {
        entities_.push_back({type, std::move(parameters), form, matrix, color, std::move(status)});
        // Each entity takes two directory lines, so the pointers run 1, 3, 5.
        return static_cast<int>(2 * entities_.size() - 1);
    }
    // Needs at least one entity. The reference may dangle after the next Add, because the vector
    // can move its elements.
    Entity& Last() { return entities_.back(); }
    // Pointer 5 gives index 2. The index is not checked, so the pointer must be one that Add
    // returned.
    Entity& At(int dePointer) { return entities_[static_cast<std::size_t>((dePointer - 1) / 2)]; }

    std::string Text() const {
        std::string out;
        int s = 0, g = 0, d = 0, p = 0;
        auto line = [&](std::string body, char section, int number) {
            // Pads or cuts the body to 72 columns, so that the section letter lands in column 73
            // and the number fills 74 to 80.
            body.resize(72, ' ');
            char tail[16];
            std::snprintf(tail, sizeof tail, "%c%7d\n", section, number);
            out += body + tail;
        };
        line("Tessaly test file", 'S', ++s);
        std::string global = "1H,,1H;";
        // With no fields left the loop below does not run, and the section holds just the two
        // delimiters.
        int last = global_.empty() ? 2 : global_.rbegin()->first;
        for (int f = 3; f <= last; ++f) {
            auto it = global_.find(f);
            // A gap in the map still gets its comma, or the fields after it would move down by one
            // number.
            global += "," + (it == global_.end() ? std::string() : it->second);
        }
        global += ";";
        for (std::size_t at = 0; at < global.size(); at += 72) line(global.substr(at, 72), 'G', ++g);
        // Parameter lines first, to know pointers and counts.
        std::vector<std::string> plines;
        std::vector<int> pointers, counts;
        for (std::size_t i = 0; i < entities_.size(); ++i) {
            const Entity& e = entities_[i];
            std::string text = std::to_string(e.Type) + (e.Parameters.empty() ? "" : "," + e.Parameters) + ";";
            // Taken before the entity's lines are added, this is the 1-based number of its first
            // parameter line.
            pointers.push_back(static_cast<int>(plines.size()) + 1);
            int n = 0;
            // Data fills 64 columns and the back pointer the other 8, so a text of 130 characters
            // takes three lines. The cut may fall inside a number or a string.
            for (std::size_t at = 0; at < text.size(); at += 64, ++n) {
                std::string body = text.substr(at, 64);
                body.resize(64, ' ');
                char back[16];
                if (BlankBackPointers)
                    std::snprintf(back, sizeof back, "%8s", "");
                else
                    std::snprintf(back, sizeof back, "%8d", static_cast<int>(2 * i + 1));
                plines.push_back(body + back);
            }
            counts.push_back(n);
        }
        for (std::size_t i = 0; i < entities_.size(); ++i) {
            const Entity& e = entities_[i];
            int pointer = e.ParameterPointer >= 0 ? e.ParameterPointer : pointers[i];
            int count = e.LineCount >= 0 ? e.LineCount : counts[i];
            char a[128], b[128];
            // Nine fields of eight columns make up each directory line. The parameter pointer is
            // the second field here; the line count and form are the fourth and fifth of the
            // second line.
            std::snprintf(a, sizeof a, "%8d%8d%8d%8d%8d%8d%8d%8d%8s", e.Type, pointer, 0, 1, 0, 0, e.Matrix, 0,
                          e.Status.c_str());
            std::snprintf(b, sizeof b, "%8d%8d%8d%8d%8d%8s%8s%8s%8d", e.Type, 0, e.Color, count, e.Form, "", "", "", 0);
            line(a, 'D', ++d);
            line(b, 'D', ++d);
        }
        for (const auto& body : plines) line(body, 'P', ++p);
        char t[80];
        // The counters now hold each section's last line number, which is also its number of
        // lines.
        std::snprintf(t, sizeof t, "S%7dG%7dD%7dP%7d", s, g, d, p);
        line(t, 'T', 1);
        return out;
    }

    // Parameter lines without the DE pointer in columns 65-72.
    bool BlankBackPointers = false;

private:
    std::map<int, std::string> global_;
    std::vector<Entity> entities_;
};

}  // namespace tessaly::iges::testing
