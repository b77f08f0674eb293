#include "formats/doc_reader.h"
#include "formats/check_words.h"
#include "formats/formats.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <map>
#include <string>
#include <vector>

// PDF walked item by item from its header: objects ("N G obj ... endobj",
// their Flate streams inflated), cross-reference tables, trailers and
// "startxref N %%EOF". A %%EOF ends the file when the xref its startxref
// names lies in the file and every object offset it lists is an object
// walked with that number. Linearized files and incremental updates go on
// past a %%EOF with more objects; the last %%EOF that checks ends the file.
namespace formats {
namespace {

// What a PDF check reads, for a file that broke.
constexpr char kHow[] = "逐个读对象并解压Flate流，核对xref偏移";

using doc::Reader;

// Whitespace between two items; more is not a PDF's (and keeps a run of
// zeros after the file from being walked to the limit).
constexpr std::uint64_t kMaxGapBytes = 64 * 1024;
// Where the keyword after an object's number is looked for: an object's
// dictionary (or its whole value when it has no stream) is at most this long.
constexpr std::uint64_t kMaxObjectHeadBytes = 1024 * 1024;
// A stream whose length is an indirect object is measured by looking for
// "endstream" this far at most.
constexpr std::uint64_t kMaxSearchedStreamBytes = 256ull * 1024 * 1024;
// Objects remembered for the xref check; a file with more is not believed.
constexpr std::size_t kMaxObjects = 1024 * 1024;
// An xref stream inflated to check its entries.
constexpr std::size_t kMaxXrefStreamBytes = 16 * 1024 * 1024;
constexpr std::uint64_t kMaxDeflateRatio = 1032;

bool isSpace(int c) { return c == 0 || c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' '; }
bool isDelimiter(int c) { return c < 0 || isSpace(c) || std::strchr("()<>[]{}/%", c) != nullptr; }
bool isDigit(int c) { return c >= '0' && c <= '9'; }

struct XrefEntry {
    std::uint32_t number;
    std::uint64_t offset;
};

class Walk {
public:
    explicit Walk(CandidateBytes& bytes) : r_(bytes) {}
    CheckResult run();

private:
    int at(std::uint64_t p) {
        ByteView v = r_.view(p, 1);
        return v.size() == 1 ? v.u8(0) : -1;
    }
    bool matches(std::uint64_t p, const char* word) {
        const std::size_t n = std::strlen(word);
        ByteView v = r_.view(p, n);
        return v.size() == n && std::memcmp(v.data(), word, n) == 0;
    }
    // The first `word` in [from, to); with `token`, only where a delimiter
    // comes before it ("stream", not the end of "endstream"). Writers put
    // "endstream" right after binary data, so that one is looked for bare.
    bool find(std::uint64_t from, std::uint64_t to, const char* word, std::uint64_t& found, bool token = false);
    std::uint64_t skipSpace(std::uint64_t p, std::uint64_t maxGap = kMaxGapBytes);
    bool number(std::uint64_t& p, std::uint64_t& value, int maxDigits);
    bool objectHeader(std::uint64_t p, std::uint32_t& num, std::uint64_t& after);
    // Walks one object at `p`; false when it breaks (brokenEnd_ says where its unit ends).
    bool object(std::uint64_t p, std::uint64_t& next);
    bool xrefTable(std::uint64_t p, std::uint64_t& next);
    bool trailer(std::uint64_t p, std::uint64_t& next);
    // "startxref N %%EOF": `end` gets the byte after its line end, `checks`
    // whether the xref it names holds.
    bool startxref(std::uint64_t p, std::uint64_t& end, bool& checks);
    CheckResult brokenAtMismatch();
    void decodeXrefStream(std::uint64_t objectAt, const std::string& dict, std::uint64_t data,
                          std::uint64_t length);

    Reader r_;
    struct Walked {
        std::uint32_t number;
        std::uint64_t end;  // past its "endobj"
    };
    std::map<std::uint64_t, Walked> objects_;
    std::map<std::uint64_t, std::vector<XrefEntry>> xrefs_;  // by where the table or xref stream starts
    // The section each section's /Prev names: a linearized file's last
    // startxref names its first-page section, whose /Prev is the main one.
    std::map<std::uint64_t, std::uint64_t> prev_;
    std::uint64_t lastTable_ = ~std::uint64_t(0);  // the xref table a trailer belongs to
    std::uint64_t brokenEnd_ = 0;
    std::uint64_t mismatch_ = ~std::uint64_t(0);  // the first offset the last xref got wrong
    std::size_t streams_ = 0, inflated_ = 0, xrefChecked_ = 0;
    std::uint64_t badStream_ = ~std::uint64_t(0), badStreamEnd_ = 0;  // the first Flate stream that failed
    bool encrypted_ = false;  // a trailer or xref stream names an /Encrypt dictionary
};

bool Walk::find(std::uint64_t from, std::uint64_t to, const char* word, std::uint64_t& found, bool token) {
    const std::size_t n = std::strlen(word);
    to = std::min(to, r_.limit());
    // Each pass looks at one window and moves on by all of it but n - 1
    // bytes, so a word across two windows is seen.
    for (std::uint64_t p = from; p + n <= to;) {
        ByteView v = r_.viewUpTo(p, static_cast<std::size_t>(std::min<std::uint64_t>(kWindowBytes, to - p)));
        if (v.size() < n) return false;
        const std::uint8_t* base = v.data();
        for (std::size_t i = 0; i + n <= v.size(); ++i) {
            if (base[i] != static_cast<std::uint8_t>(word[0]) || std::memcmp(base + i, word, n) != 0) continue;
            const int before = !token ? -1 : i > 0 ? base[i - 1] : (p > 0 ? at(p - 1) : -1);
            if (!isDelimiter(before) && p + i > from) {
                v = r_.viewUpTo(p, v.size());
                base = v.data();
                continue;
            }
            found = p + i;
            return true;
        }
        p += v.size() - (n - 1);
    }
    return false;
}

std::uint64_t Walk::skipSpace(std::uint64_t p, std::uint64_t maxGap) {
    const std::uint64_t stop = p + maxGap;
    // Comments count as space; the loop ends at the gap's bound.
    while (p < stop) {
        const int c = at(p);
        if (c == '%' && !matches(p, "%%EOF")) {
            while (p < stop && at(p) >= 0 && at(p) != '\n' && at(p) != '\r') ++p;
            continue;
        }
        if (c < 0 || !isSpace(c)) return p;
        ++p;
    }
    return p;
}

bool Walk::number(std::uint64_t& p, std::uint64_t& value, int maxDigits) {
    value = 0;
    int digits = 0;
    while (isDigit(at(p))) {
        if (++digits > maxDigits) return false;
        value = value * 10 + static_cast<std::uint64_t>(at(p) - '0');
        ++p;
    }
    return digits > 0;
}

bool Walk::objectHeader(std::uint64_t p, std::uint32_t& num, std::uint64_t& after) {
    std::uint64_t n = 0, gen = 0;
    // On a failure brokenEnd_ is past the byte that was not what a header has.
    brokenEnd_ = p + 1;
    const bool first = number(p, n, 10) && n <= 0xFFFFFFFFu && isSpace(at(p));
    brokenEnd_ = p + 1;
    if (!first) return false;
    p = skipSpace(p, 64);
    const bool second = number(p, gen, 5) && isSpace(at(p));
    brokenEnd_ = p + 1;
    if (!second) return false;
    p = skipSpace(p, 64);
    brokenEnd_ = p + 4;
    if (!matches(p, "obj") || !isDelimiter(at(p + 3))) return false;
    num = static_cast<std::uint32_t>(n);
    after = p + 3;
    return true;
}

// The value of a direct name entry of a dictionary text: "/Key /Value", or
// "/Key [/Value]" with one name in the array.
std::string nameValue(const std::string& dict, const std::string& key) {
    for (std::size_t at = dict.find(key); at != std::string::npos; at = dict.find(key, at + 1)) {
        std::size_t p = at + key.size();
        if (p < dict.size() && !isDelimiter(static_cast<unsigned char>(dict[p]))) continue;
        while (p < dict.size() && isSpace(static_cast<unsigned char>(dict[p]))) ++p;
        if (p < dict.size() && dict[p] == '[') {
            ++p;
            while (p < dict.size() && isSpace(static_cast<unsigned char>(dict[p]))) ++p;
        }
        if (p >= dict.size() || dict[p] != '/') return {};
        std::size_t e = p + 1;
        while (e < dict.size() && !isDelimiter(static_cast<unsigned char>(dict[e]))) ++e;
        return dict.substr(p + 1, e - p - 1);
    }
    return {};
}

// The integers after a key ("/Length 812", "/W [1 2 1]"); `indirect` tells
// "/Length 6 0 R".
std::vector<std::uint64_t> numbersAfter(const std::string& dict, const std::string& key, bool* indirect = nullptr) {
    std::vector<std::uint64_t> out;
    for (std::size_t at = dict.find(key); at != std::string::npos; at = dict.find(key, at + 1)) {
        std::size_t p = at + key.size();
        if (p < dict.size() && !isDelimiter(static_cast<unsigned char>(dict[p]))) continue;
        while (p < dict.size() && isSpace(static_cast<unsigned char>(dict[p]))) ++p;
        const bool array = p < dict.size() && dict[p] == '[';
        if (array) ++p;
        // Each pass takes one number; an array of a dictionary is short.
        while (out.size() < 64) {
            while (p < dict.size() && isSpace(static_cast<unsigned char>(dict[p]))) ++p;
            std::size_t e = p;
            std::uint64_t v = 0;
            while (e < dict.size() && isDigit(static_cast<unsigned char>(dict[e])) && e - p < 19)
                v = v * 10 + static_cast<std::uint64_t>(dict[e++] - '0');
            if (e == p) break;
            out.push_back(v);
            p = e;
            if (!array && out.size() == 2) break;
        }
        if (!array && indirect) {
            while (p < dict.size() && isSpace(static_cast<unsigned char>(dict[p]))) ++p;
            *indirect = out.size() == 2 && p < dict.size() && dict[p] == 'R';
        }
        if (!array && out.size() > 1 && !(indirect && *indirect)) out.resize(1);
        return out;
    }
    return out;
}

bool Walk::object(std::uint64_t p, std::uint64_t& next) {
    std::uint32_t num = 0;
    std::uint64_t after = 0;
    if (!objectHeader(p, num, after)) return false;
    std::uint64_t streamAt = 0, endobjAt = 0;
    const std::uint64_t headEnd = after + kMaxObjectHeadBytes;
    const bool hasEnd = find(after, headEnd, "endobj", endobjAt);
    const bool hasStream = find(after, hasEnd ? endobjAt : headEnd, "stream", streamAt, true);
    if (!hasEnd && !hasStream) {
        brokenEnd_ = std::min(headEnd, r_.limit());
        return false;
    }
    if (!hasStream) {
        brokenEnd_ = endobjAt + 6;
        if (objects_.size() >= kMaxObjects) return false;
        objects_[p] = {num, endobjAt + 6};
        next = endobjAt + 6;
        return true;
    }
    ByteView dv = r_.view(after, static_cast<std::size_t>(streamAt - after));
    const std::string dict(reinterpret_cast<const char*>(dv.data()), dv.size());
    std::uint64_t data = streamAt + 6;
    if (at(data) == '\r') ++data;
    brokenEnd_ = data + 1;
    if (at(data) != '\n' && at(data - 1) != '\r') return false;
    if (at(data) == '\n') ++data;

    bool indirect = false;
    const std::vector<std::uint64_t> len = numbersAfter(dict, "/Length", &indirect);
    std::uint64_t length = 0, endstream = 0;
    if (!indirect && len.size() == 1) {
        length = len[0];
        if (length > r_.limit() - std::min(r_.limit(), data)) {
            brokenEnd_ = r_.limit();
            return false;
        }
        endstream = skipSpace(data + length, 64);
        brokenEnd_ = endstream + 9;
        if (!matches(endstream, "endstream")) return false;
    } else {
        if (!find(data, data + kMaxSearchedStreamBytes, "endstream", endstream)) {
            brokenEnd_ = std::min(r_.limit(), data + kMaxSearchedStreamBytes);
            return false;
        }
        // Up to "endstream": the line end before it may or may not be the
        // stream's own last byte (writers that know the length leave none).
        length = endstream - data;
        brokenEnd_ = endstream + 9;
    }
    ++streams_;
    const std::string filter = nameValue(dict, "/Filter");
    const bool flate = filter == "FlateDecode" && dict.find("/Filter[/FlateDecode/") == std::string::npos &&
                       dict.find("/Filter [/FlateDecode /") == std::string::npos;
    if (flate) {
        doc::Inflated inf = doc::inflateAt(r_, data, length, length * kMaxDeflateRatio + 1024, 15);
        bool fine = inf.ok;
        // Past the stream's end only a line end may be left before "endstream".
        for (std::uint64_t q = data + inf.consumed; fine && q < data + length; ++q)
            if (q + 2 < data + length || (at(q) != '\r' && at(q) != '\n')) fine = false;
        // An encrypted file's streams do not inflate, and only its trailer,
        // at the end, says it is encrypted: the first stream that fails is
        // remembered, and breaks the file unless the trailer says so.
        if (!fine && badStream_ == ~std::uint64_t(0)) badStream_ = p, badStreamEnd_ = endstream + 9;
        if (fine) ++inflated_;
    }
    std::uint64_t e = skipSpace(endstream + 9, 64);
    brokenEnd_ = e + 6;
    if (!matches(e, "endobj")) return false;
    if (objects_.size() >= kMaxObjects) return false;
    objects_[p] = {num, e + 6};
    if (nameValue(dict, "/Type") == "XRef") decodeXrefStream(p, dict, data, length);
    next = e + 6;
    brokenEnd_ = next;
    return true;
}

// The entries of type 1 (an object at an offset) of an xref stream, when
// its data is Flate with no predictor or the PNG predictors None, Sub and Up.
void Walk::decodeXrefStream(std::uint64_t objectAt, const std::string& dict, std::uint64_t data,
                            std::uint64_t length) {
    std::vector<XrefEntry>& entries = xrefs_[objectAt];
    const std::vector<std::uint64_t> prev = numbersAfter(dict, "/Prev");
    if (!prev.empty()) prev_[objectAt] = prev[0];
    encrypted_ |= dict.find("/Encrypt") != std::string::npos;
    const std::vector<std::uint64_t> w = numbersAfter(dict, "/W");
    if (w.size() != 3 || w[0] > 4 || w[1] > 8 || w[2] > 4) return;
    const std::size_t rowBytes = static_cast<std::size_t>(w[0] + w[1] + w[2]);
    if (rowBytes == 0 || nameValue(dict, "/Filter") != "FlateDecode") return;
    std::vector<std::uint8_t> raw;
    doc::Inflated inf = doc::inflateAt(r_, data, length, kMaxXrefStreamBytes, 15, &raw, kMaxXrefStreamBytes);
    if (!inf.ok || inf.produced > kMaxXrefStreamBytes) return;
    const std::vector<std::uint64_t> predictor = numbersAfter(dict, "/Predictor");
    std::vector<std::uint8_t> rows;
    if (!predictor.empty() && predictor[0] >= 10) {
        const std::vector<std::uint64_t> columns = numbersAfter(dict, "/Columns");
        if (columns.empty() || columns[0] != rowBytes) return;
        std::vector<std::uint8_t> prev(rowBytes, 0), row(rowBytes);
        for (std::size_t at = 0; at + 1 + rowBytes <= raw.size(); at += 1 + rowBytes) {
            const std::uint8_t kind = raw[at];
            for (std::size_t i = 0; i < rowBytes; ++i) {
                const std::uint8_t x = raw[at + 1 + i];
                if (kind == 0) row[i] = x;
                else if (kind == 1) row[i] = static_cast<std::uint8_t>(x + (i > 0 ? row[i - 1] : 0));
                else if (kind == 2) row[i] = static_cast<std::uint8_t>(x + prev[i]);
                else return;
            }
            rows.insert(rows.end(), row.begin(), row.end());
            prev = row;
        }
    } else if (predictor.empty() || predictor[0] == 1) {
        rows = raw;
    } else {
        return;
    }
    std::vector<std::uint64_t> index = numbersAfter(dict, "/Index");
    if (index.empty()) {
        const std::vector<std::uint64_t> size = numbersAfter(dict, "/Size");
        if (size.empty()) return;
        index = {0, size[0]};
    }
    auto field = [&](std::size_t at, std::uint64_t width, std::uint64_t absent) {
        if (width == 0) return absent;
        std::uint64_t v = 0;
        for (std::uint64_t i = 0; i < width; ++i) v = (v << 8) | rows[at + i];
        return v;
    };
    std::size_t row = 0;
    for (std::size_t s = 0; s + 1 < index.size(); s += 2) {
        for (std::uint64_t k = 0; k < index[s + 1]; ++k, ++row) {
            if ((row + 1) * rowBytes > rows.size()) return;
            const std::size_t at = row * rowBytes;
            if (field(at, w[0], 1) == 1)
                entries.push_back({static_cast<std::uint32_t>(index[s] + k), field(at + w[0], w[1], 0)});
        }
    }
}

bool Walk::xrefTable(std::uint64_t p, std::uint64_t& next) {
    std::vector<XrefEntry> entries;
    std::uint64_t q = skipSpace(p + 4, 64);
    brokenEnd_ = q + 1;
    // Each pass reads one subsection header and its entries of 20 bytes.
    while (isDigit(at(q))) {
        std::uint64_t first = 0, count = 0;
        if (!number(q, first, 10) || at(q) != ' ') return false;
        q = skipSpace(q, 64);
        if (!number(q, count, 10) || count > r_.limit() / 20) return false;
        q = skipSpace(q, 64);
        for (std::uint64_t i = 0; i < count; ++i) {
            ByteView e = r_.viewUpTo(q, 20);
            brokenEnd_ = q + 20;
            if (e.size() < 19 || e.u8(10) != ' ' || e.u8(16) != ' ' || !isSpace(e.u8(18))) return false;
            // Entries are 20 bytes; some writers end them in one byte, not two.
            const std::uint64_t entryBytes = e.size() == 20 && isSpace(e.u8(19)) ? 20 : 19;
            if (entryBytes == 19 && e.u8(18) != '\n' && e.u8(18) != '\r') return false;
            std::uint64_t offset = 0;
            for (int d = 0; d < 10; ++d) {
                if (!isDigit(e.u8(d))) return false;
                offset = offset * 10 + static_cast<std::uint64_t>(e.u8(d) - '0');
            }
            if (e.u8(17) == 'n') entries.push_back({static_cast<std::uint32_t>(first + i), offset});
            else if (e.u8(17) != 'f') return false;
            q += entryBytes;
        }
        q = skipSpace(q, 64);
    }
    xrefs_[p] = std::move(entries);
    lastTable_ = p;
    next = q;
    return true;
}

bool Walk::trailer(std::uint64_t p, std::uint64_t& next) {
    std::uint64_t q = skipSpace(p + 7, 64);
    brokenEnd_ = q + 2;
    if (!matches(q, "<<")) return false;
    const std::uint64_t dictAt = q;
    int depth = 0;
    const std::uint64_t stop = q + kMaxObjectHeadBytes;
    // The trailer dictionary, nested dictionaries counted, within its bound.
    for (; q < stop; ++q) {
        const int c = at(q);
        if (c < 0) break;
        if (c == '<' && at(q + 1) == '<') ++depth, ++q;
        else if (c == '>' && at(q + 1) == '>') {
            ++q;
            if (--depth == 0) {
                next = q + 1;
                ByteView d = r_.view(dictAt, static_cast<std::size_t>(next - dictAt));
                const std::string dict(reinterpret_cast<const char*>(d.data()), d.size());
                const std::vector<std::uint64_t> prev = numbersAfter(dict, "/Prev");
                if (!prev.empty() && lastTable_ != ~std::uint64_t(0)) prev_[lastTable_] = prev[0];
                encrypted_ |= dict.find("/Encrypt") != std::string::npos;
                lastTable_ = ~std::uint64_t(0);
                return true;
            }
        }
    }
    brokenEnd_ = std::min(stop, r_.limit());
    return false;
}

bool Walk::startxref(std::uint64_t p, std::uint64_t& end, bool& checks) {
    std::uint64_t q = skipSpace(p + 9, 64), target = 0;
    brokenEnd_ = q + 1;
    if (!number(q, target, 19)) return false;
    q = skipSpace(q, 64);
    brokenEnd_ = q + 5;
    if (!matches(q, "%%EOF")) return false;
    q += 5;
    if (at(q) == '\r') ++q;
    if (at(q) == '\n') ++q;
    end = q;
    checks = false;
    // The section startxref names and those its /Prev chain names, each
    // once (the map's size bounds the chain); all must have been walked.
    std::size_t checked = 0;
    std::vector<std::uint64_t> sections;
    for (std::uint64_t at = target; sections.size() <= xrefs_.size();) {
        if (xrefs_.find(at) == xrefs_.end()) return true;
        if (std::find(sections.begin(), sections.end(), at) != sections.end()) break;
        sections.push_back(at);
        auto p = prev_.find(at);
        if (p == prev_.end()) break;
        at = p->second;
    }
    mismatch_ = ~std::uint64_t(0);
    for (std::uint64_t section : sections) {
        for (const XrefEntry& e : xrefs_[section]) {
            // Some writers count the line end before an object: an offset a
            // few bytes of space short of it still names it.
            auto o = objects_.lower_bound(e.offset);
            bool found = o != objects_.end() && o->second.number == e.number && o->first - e.offset <= 3;
            for (std::uint64_t q = e.offset; found && q < o->first; ++q) found = isSpace(at(q));
            if (!found) mismatch_ = std::min({mismatch_, e.offset, section});
            ++checked;
        }
    }
    checks = mismatch_ == ~std::uint64_t(0);
    if (checks) xrefChecked_ = checked;
    return true;
}

// An xref offset with no object of its number there: when an object walked
// before it runs over it (its end keyword or length hit), the break lies in
// that object; else at the offset, or at the xref section when that comes first.
CheckResult Walk::brokenAtMismatch() {
    std::uint64_t at = mismatch_, end = mismatch_ + 1;
    auto o = objects_.lower_bound(mismatch_);
    if (o != objects_.begin() && std::prev(o)->second.end > mismatch_) {
        at = std::prev(o)->first;
        end = std::prev(o)->second.end;
    }
    if (badStream_ < at) at = badStream_;
    return doc::broken(at, end, "pdf", kHow);
}

CheckResult Walk::run() {
    ByteView head = r_.view(0, 8);
    if (head.size() != 8 || !head.matches(0, "%PDF-", 5) || !isDigit(head.u8(5)) || head.u8(6) != '.' ||
        !isDigit(head.u8(7)))
        return doc::notThis();
    std::uint64_t p = 8, fileEnd = 0, stop = 8;
    const char* how = kHow;
    // A stream that did not inflate before the break may be where it lies.
    auto broken = [&](std::uint64_t at) { return doc::broken(std::min(at, badStream_), brokenEnd_, "pdf", how); };
    // Every item moves p forward, so the walk ends at the limit at the latest.
    while (true) {
        const std::uint64_t item = skipSpace(p, fileEnd ? 4096 : kMaxGapBytes);
        stop = item;
        std::uint64_t next = 0;
        const int c = at(item);
        if (isDigit(c)) {
            std::uint32_t num = 0;
            std::uint64_t after = 0;
            if (fileEnd && !objectHeader(item, num, after)) break;
            if (!object(item, next)) return broken(item);
        } else if (matches(item, "xref") && isDelimiter(at(item + 4))) {
            if (!xrefTable(item, next)) return broken(item);
        } else if (!fileEnd && matches(item, "trailer") && isDelimiter(at(item + 7))) {
            if (!trailer(item, next)) return broken(item);
        } else if (!fileEnd && matches(item, "startxref") && isDelimiter(at(item + 9))) {
            bool checks = false;
            if (!startxref(item, next, checks)) return broken(item);
            if (checks) {
                fileEnd = next;
            }
        } else if (fileEnd && matches(item, "trailer")) {
            if (!trailer(item, next)) return broken(item);
        } else if (fileEnd && matches(item, "startxref")) {
            bool checks = false;
            if (!startxref(item, next, checks)) return broken(item);
            if (!checks) return mismatch_ != ~std::uint64_t(0) ? brokenAtMismatch() : broken(item);
            fileEnd = next;
        } else {
            break;
        }
        p = next;
    }
    if (badStream_ != ~std::uint64_t(0) && !encrypted_) {
        // A walk that also stopped short may have stopped at the break instead.
        brokenEnd_ = fileEnd && p == fileEnd ? badStreamEnd_ : std::max(badStreamEnd_, stop + 1);
        return broken(badStream_);
    }
    if (fileEnd && p == fileEnd) {
        if (encrypted_)
            return doc::whole(fileEnd, "pdf",
                              std::to_string(objects_.size()) + "个对象（加密文件，流未解压），核对了" +
                                  std::to_string(xrefChecked_) + "个xref偏移");
        return doc::whole(fileEnd, "pdf",
                          std::to_string(objects_.size()) + "个对象，解压了" + std::to_string(inflated_) +
                              "个Flate流，核对了" + std::to_string(xrefChecked_) + "个xref偏移");
    }
    // What stopped the walk is at `stop`, past the space after the last item.
    if (fileEnd) {
        // An update after the end began (objects or an xref) but did not end in a %%EOF that checks.
        brokenEnd_ = stop + 1;
        return broken(fileEnd);
    }
    if (mismatch_ != ~std::uint64_t(0)) return brokenAtMismatch();
    brokenEnd_ = stop + 1;
    return broken(p);
}

CheckResult check(CandidateBytes& bytes) {
    Walk walk(bytes);
    return walk.run();
}

bool starts(const std::uint8_t* head, std::size_t size) {
    return size >= 8 && std::memcmp(head, "%PDF-", 5) == 0 && isDigit(head[5]) && head[6] == '.' && isDigit(head[7]);
}

}  // namespace

const Format& pdfFormat() {
    static const Format format{"PDF", 8, starts, check};
    return format;
}

}  // namespace formats
