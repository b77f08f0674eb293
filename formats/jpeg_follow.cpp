#include "formats/jpeg_follow.h"

#include "formats/img_bytes.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

// A JPEG's sequential Huffman-coded scan followed block by block with no
// picture made: the codes of its tables, every coefficient within the range
// its precision allows, no block with more than 64 coefficients, the DC
// value within range, each restart marker where and as numbered as the
// interval says, and no other marker before the scan's last unit. The whole
// state between two units is a bit position and the DC predictions, so it
// is kept every few KiB and a candidate next piece is decoded from there.
// What follows the scan (EOI, further scans) is left to the full check.
namespace formats {
namespace {

constexpr int kLookBits = 9;
// Zero bytes in a row that end a scan's data where zero bits decode to
// coefficients: a writer's data holds no such run, a zeroed cluster does,
// and the decoder would take it without a word.
constexpr std::uint32_t kMostZeroRun = 256;
// A picture goes on from the units above and before it: past a piece
// boundary, the pixels at the first units' edges differ from those they
// meet no more than this many times as much (or as little) as they did
// lately, give or take a little. The data of another picture, or of this one from
// elsewhere, decodes without a fault as often as not (the same standard
// tables), but its edges do not meet those above.
constexpr double kMostStepGrowth = 3.0;
constexpr double kStepFloor = 3.0;
constexpr int kStepUnits = 16;  // units past the boundary it is judged on
// Places kept at the most (each holds a row of pixels).
constexpr std::size_t kMostMarks = 1024;
constexpr int kFewestJudgedUnits = 4;  // where the picture ends sooner

struct Huffman {
    bool defined = false;
    std::array<std::uint8_t, 256> values{};
    std::array<std::int32_t, 18> maxCode{};  // largest code of each length, -1 when none
    std::array<std::int32_t, 17> offset{};   // values index of a length's first code, less that code
    std::array<std::uint16_t, 1 << kLookBits> look{};  // length << 8 | value; 0 when longer
};

// False when the counts do not make a prefix code.
bool build(Huffman& h, const std::uint8_t* counts, const std::uint8_t* values, int total) {
    std::int32_t code = 0;
    int k = 0;
    h.look.fill(0);
    for (int length = 1; length <= 16; ++length) {
        const int n = counts[length - 1];
        // No more codes of a length than it has (the all-ones code of 16 bits is not one).
        if (code + n > (1 << length) - (length == 16 ? 1 : 0)) return false;
        h.offset[length] = k - code;
        for (int i = 0; i < n; ++i, ++k, ++code) {
            if (length <= kLookBits) {
                const int shift = kLookBits - length;
                for (int fill = 0; fill < (1 << shift); ++fill)
                    h.look[static_cast<std::size_t>((code << shift) | fill)] =
                        static_cast<std::uint16_t>(length << 8 | values[k]);
            }
        }
        h.maxCode[length] = n > 0 ? code - 1 : -1;
        code <<= 1;
    }
    h.maxCode[17] = 0x7FFFFFFF;
    if (k != total) return false;
    std::copy(values, values + total, h.values.begin());
    h.defined = true;
    return true;
}

struct Component {
    int id = 0, h = 1, v = 1, quant = 0;
};

// Zigzag position to row-major index within a block.
constexpr std::uint8_t kNatural[64] = {
    0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,  12, 19, 26, 33, 40, 48,
    41, 34, 27, 20, 13, 6,  7,  14, 21, 28, 35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23,
    30, 37, 44, 51, 58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};

// The inverse DCT's basis: at[n][k] = C(k) cos((2n + 1) k pi / 16) / 2.
struct Basis {
    double at[8][8];
    Basis() {
        for (int n = 0; n < 8; ++n)
            for (int k = 0; k < 8; ++k)
                at[n][k] = (k == 0 ? std::sqrt(0.5) : 1.0) * std::cos((2 * n + 1) * k * 3.14159265358979 / 16) / 2;
    }
};
const Basis kBasis;

// A block's dequantized coefficients (row-major), with the rows and columns
// that hold any that are not zero (most hold none).
struct Coefficients {
    double f[64];
    unsigned rows = 0, columns = 0;  // bit v: row v holds one
};

// Pixel row `line` (or, `column`, pixel column) of a block.
void pixelLine(const Coefficients& c, int line, bool column, std::uint8_t* out) {
    const unsigned across = column ? c.rows : c.columns;  // what the sum over j runs along
    const unsigned along = column ? c.columns : c.rows;
    double g[8] = {};
    for (int k = 0; k < 8; ++k) {
        if (!(across >> k & 1)) continue;
        double sum = 0;
        for (int j = 0; j < 8; ++j)
            if (along >> j & 1) sum += kBasis.at[line][j] * (column ? c.f[k * 8 + j] : c.f[j * 8 + k]);
        g[k] = sum;
    }
    for (int n = 0; n < 8; ++n) {
        double sum = 128;
        for (int k = 0; k < 8; ++k)
            if (across >> k & 1) sum += kBasis.at[n][k] * g[k];
        out[n] = static_cast<std::uint8_t>(std::clamp(sum, 0.0, 255.0));
    }
}

int lineDifference(const std::uint8_t* a, const std::uint8_t* b) {
    int sum = 0;
    for (int i = 0; i < 8; ++i) sum += std::abs(int(a[i]) - int(b[i]));
    return sum;
}

struct ScanPart {
    int component = 0;  // index in the frame
    int dc = 0, ac = 0;
    int blocksAcross = 1, blocksDown = 1;  // in one unit
};

// Everything that changes from one unit of the scan to the next.
struct State {
    std::uint64_t pos = 0;     // next byte to load
    std::uint64_t acc = 0;     // loaded bits, the next one topmost
    int bits = 0;
    bool marker = false;       // loading stopped at a marker at `pos`
    std::uint8_t markerCode = 0;
    std::uint32_t zeroRun = 0;  // zero bytes in a row loaded last
    std::int32_t dc[4] = {0, 0, 0, 0};
    std::uint64_t unit = 0;    // units done
    std::uint32_t sinceRestart = 0;
    int nextRestart = 0;
    // The DC value of each unit's first block in the row of units above,
    // and how much it differs from the one below it on average, lately.
    std::vector<std::uint8_t> above;  // the bottom pixel row of the unit row above (first component)
    std::uint8_t left[32] = {};       // the right pixel column of the unit before
    double step = -1;                 // how much units differed from those above, lately
};

class JpegFollower : public Follower {
public:
    bool begin(CandidateBytes& bytes, std::uint64_t spacing) {
        spacing_ = std::max<std::uint64_t>(spacing, 2048);
        img::WindowedBytes in(bytes);
        std::uint8_t c = 0;
        if (!in.u8(0, c) || c != 0xFF || !in.u8(1, c) || c != 0xD8) return false;
        std::uint64_t at = 2;
        bool frame = false;
        // Each round passes a marker and its segment.
        for (int segments = 0; segments < 4096; ++segments) {
            if (!in.u8(at, c) || c != 0xFF) return false;
            while (in.u8(at + 1, c) && c == 0xFF) ++at;
            std::uint16_t length = 0;
            if (!in.u8(at + 1, c) || !in.be16(at + 2, length) || length < 2 || !in.within(at + 2, length)) return false;
            const std::uint8_t m = c;
            const std::uint8_t* seg = std::size_t(length) - 2 <= img::WindowedBytes::kWindowBytes ? in.view(at + 4, length - 2u) : nullptr;
            if (seg == nullptr && length > 2 && (m == 0xC0 || m == 0xC1 || m == 0xC4 || m == 0xDD || m == 0xDA)) return false;
            const std::size_t n = length - 2u;
            if (m == 0xC0 || m == 0xC1) {
                if (!frame_(seg, n)) return false;
                frame = true;
            } else if ((m >= 0xC2 && m <= 0xCF && m != 0xC4 && m != 0xC8 && m != 0xCC)) {
                return false;  // progressive, lossless or arithmetic: not followed here
            } else if (m == 0xC4) {
                if (!tables(seg, n)) return false;
            } else if (m == 0xDB) {
                if (!quantTables(seg, n)) return false;
            } else if (m == 0xDD) {
                if (n < 2) return false;
                restartInterval_ = be16At(seg);
            } else if (m == 0xDA) {
                if (!frame || !scan(seg, n)) return false;
                dataFrom_ = at + 2 + length;
                return true;
            }
            at += 2 + std::uint64_t(length);
        }
        return false;
    }

    Outcome follow(CandidateBytes& bytes, std::uint64_t from, std::uint64_t until, bool keep) override {
        State s;
        s.pos = dataFrom_;
        s.above.assign(std::size_t(across_) * parts_[0].blocksAcross * 8, 0);
        auto kept = std::upper_bound(marks_.begin(), marks_.end(), from,
                                     [](std::uint64_t f, const State& m) { return f < m.pos; });
        if (kept != marks_.begin()) s = *std::prev(kept);
        if (keep) marks_.erase(kept, marks_.end());
        bytes_ = &bytes;
        limit_ = bytes.limit();
        windowStart_ = 0;
        windowSize_ = 0;
        const std::uint64_t began = s.pos;
        fit_ = -1;
        Outcome o = run(s, from, until, keep);
        o.bytes = (o.at > began ? o.at - began : 0) + 64;
        o.misfit = fit_;
        bytes_ = nullptr;
        return o;
    }

    bool mayGoOn(const std::uint8_t* bytes, std::size_t size) const override { return jpegDataMayGoOn(bytes, size); }

private:
    bool frame_(const std::uint8_t* seg, std::size_t n) {
        if (n < 6) return false;
        precision_ = seg[0];
        height_ = be16At(seg + 1);
        width_ = be16At(seg + 3);
        const int count = seg[5];
        if ((precision_ != 8 && precision_ != 12) || width_ == 0 || height_ == 0 || count < 1 || count > 4 ||
            n < 6 + 3u * count)
            return false;
        components_.clear();
        for (int i = 0; i < count; ++i) {
            Component c;
            c.id = seg[6 + 3 * i];
            c.h = seg[7 + 3 * i] >> 4;
            c.v = seg[7 + 3 * i] & 15;
            c.quant = seg[8 + 3 * i];
            if (c.quant > 3) return false;
            if (c.h < 1 || c.h > 4 || c.v < 1 || c.v > 4) return false;
            hMax_ = std::max(hMax_, c.h);
            vMax_ = std::max(vMax_, c.v);
            components_.push_back(c);
        }
        return true;
    }

    bool quantTables(const std::uint8_t* seg, std::size_t n) {
        std::size_t i = 0;
        while (i < n) {  // each round passes a table
            const int wide = seg[i] >> 4, id = seg[i] & 15;
            const std::size_t size = 1 + 64 * (wide ? 2 : 1);
            if (wide > 1 || id > 3 || n - i < size) return false;
            for (int k = 0; k < 64; ++k)
                quant_[id][k] = wide ? be16At(seg + i + 1 + 2 * k) : seg[i + 1 + k];
            i += size;
        }
        return true;
    }

    bool tables(const std::uint8_t* seg, std::size_t n) {
        std::size_t i = 0;
        while (i < n) {  // each round passes a table's 17 bytes at least
            if (n - i < 17) return false;
            const int cls = seg[i] >> 4, id = seg[i] & 15;
            if (cls > 1 || id > 3) return false;
            int total = 0;
            for (int k = 0; k < 16; ++k) total += seg[i + 1 + k];
            if (total > 256 || n - i - 17 < static_cast<std::size_t>(total)) return false;
            if (!build(cls == 0 ? dc_[id] : ac_[id], seg + i + 1, seg + i + 17, total)) return false;
            i += 17 + static_cast<std::size_t>(total);
        }
        return true;
    }

    bool scan(const std::uint8_t* seg, std::size_t n) {
        if (n < 1) return false;
        const int count = seg[0];
        if (count < 1 || count > 4 || n < 1 + 2u * count + 3) return false;
        parts_.clear();
        for (int i = 0; i < count; ++i) {
            ScanPart p;
            p.component = -1;
            for (std::size_t c = 0; c < components_.size(); ++c)
                if (components_[c].id == seg[1 + 2 * i]) p.component = static_cast<int>(c);
            p.dc = seg[2 + 2 * i] >> 4;
            p.ac = seg[2 + 2 * i] & 15;
            if (p.component < 0 || p.dc > 3 || p.ac > 3 || !dc_[p.dc].defined || !ac_[p.ac].defined) return false;
            if (count > 1) {
                p.blocksAcross = components_[static_cast<std::size_t>(p.component)].h;
                p.blocksDown = components_[static_cast<std::size_t>(p.component)].v;
            }
            parts_.push_back(p);
        }
        zerosDecodeToNothing_ = true;
        for (const ScanPart& p : parts_)
            if (dc_[p.dc].values[0] != 0 || ac_[p.ac].values[0] != 0)
                zerosDecodeToNothing_ = false;
        const std::uint8_t* tail = seg + 1 + 2 * count;
        if (tail[0] != 0 || tail[1] != 63 || tail[2] != 0) return false;
        if (count > 1) {
            across_ = (width_ + 8 * hMax_ - 1) / (8 * hMax_);
            units_ = std::uint64_t(across_) * ((height_ + 8 * vMax_ - 1) / (8 * vMax_));
        } else {
            const Component& c = components_[static_cast<std::size_t>(parts_[0].component)];
            const std::uint64_t across = (std::uint64_t(width_) * c.h + hMax_ - 1) / hMax_;
            const std::uint64_t down = (std::uint64_t(height_) * c.v + vMax_ - 1) / vMax_;
            across_ = static_cast<std::uint32_t>((across + 7) / 8);
            units_ = std::uint64_t(across_) * ((down + 7) / 8);
        }
        return units_ > 0;
    }

    // The byte at `at`; false beyond the candidate or where it cannot be read.
    bool byte(std::uint64_t at, std::uint8_t& out) {
        if (at - windowStart_ >= windowSize_ || at < windowStart_) {
            if (at >= limit_) return false;
            const std::size_t want =
                static_cast<std::size_t>(std::min<std::uint64_t>(window_.size(), limit_ - at));
            windowStart_ = at;
            // Lent by the candidate where it can, else copied.
            const auto lent = bytes_->span(at, want);
            windowBytes_ = lent.first;
            windowSize_ = lent.second;
            if (windowSize_ == 0) {
                windowSize_ = bytes_->read(at, window_.data(), want);
                windowBytes_ = window_.data();
            }
            if (windowSize_ == 0) return false;
        }
        out = windowBytes_[static_cast<std::size_t>(at - windowStart_)];
        return true;
    }

    // Loads bytes until 57 bits are there, a marker is met or the bytes end.
    void load(State& s) {
        while (s.bits <= 56 && !s.marker) {
            std::uint8_t b = 0;
            if (!byte(s.pos, b)) return;
            if (b == 0xFF) {
                std::uint8_t next = 0;
                std::uint64_t at = s.pos + 1;
                // Fill bytes may stand before a marker.
                while (byte(at, next) && next == 0xFF && at - s.pos < 64) ++at;
                if (at - s.pos >= 64 || !byte(at, next)) return;
                if (next != 0x00) {
                    s.marker = true;
                    s.markerCode = next;
                    s.pos = at - 1;
                    return;
                }
                s.pos = at + 1;
                s.zeroRun = 0;
            } else {
                ++s.pos;
                s.zeroRun = b == 0 ? s.zeroRun + 1 : 0;
                // Loading stops as at a marker: what the run decodes to is not the file's.
                if (s.zeroRun >= kMostZeroRun && !zerosDecodeToNothing_) {
                    s.marker = true;
                    s.markerCode = 0;
                    return;
                }
            }
            s.acc |= std::uint64_t(b) << (56 - s.bits);
            s.bits += 8;
        }
    }

    // Takes `n` (<= 16) bits; false when they are not there.
    bool take(State& s, int n, std::uint32_t& out) {
        if (n == 0) {
            out = 0;
            return true;
        }
        if (s.bits < n) load(s);
        if (s.bits < n) return false;
        out = static_cast<std::uint32_t>(s.acc >> (64 - n));
        s.acc <<= n;
        s.bits -= n;
        return true;
    }

    // One Huffman symbol; -1 for a code the table does not have or bits
    // that are not there.
    int symbol(State& s, const Huffman& h) {
        if (s.bits < 16) load(s);
        const std::uint16_t look = h.look[static_cast<std::size_t>(s.acc >> (64 - kLookBits))];
        if (look != 0) {
            const int length = look >> 8;
            if (length > s.bits) return -1;
            s.acc <<= length;
            s.bits -= length;
            return look & 0xFF;
        }
        for (int length = kLookBits + 1; length <= 16; ++length) {
            const std::int32_t code = static_cast<std::int32_t>(s.acc >> (64 - length));
            if (code <= h.maxCode[length]) {
                if (length > s.bits) return -1;
                s.acc <<= length;
                s.bits -= length;
                const std::int32_t index = h.offset[length] + code;
                return index >= 0 && index < 256 ? h.values[static_cast<std::size_t>(index)] : -1;
            }
        }
        return -1;
    }

    // `coef` (row-major, dequantized), when given, gets the block's values.
    bool block(State& s, const ScanPart& p, Coefficients* coef) {
        const std::uint16_t* q = quant_[components_[static_cast<std::size_t>(p.component)].quant];
        const int most = precision_ == 8 ? 11 : 15;
        const int dcSize = symbol(s, dc_[p.dc]);
        if (dcSize < 0 || dcSize > most) return false;
        std::uint32_t v = 0;
        if (!take(s, dcSize, v)) return false;
        std::int32_t diff = static_cast<std::int32_t>(v);
        if (dcSize > 0 && v < (1u << (dcSize - 1))) diff -= (1 << dcSize) - 1;
        std::int32_t& dc = s.dc[p.component];
        dc += diff;
        const std::int32_t range = precision_ == 8 ? 2047 : 32767;
        if (dc > range || dc < -range - 1) return false;
        if (coef) {
            std::fill(std::begin(coef->f), std::end(coef->f), 0.0);
            coef->f[0] = double(dc) * q[0];
            coef->rows = coef->columns = 1;
        }
        for (int k = 1; k < 64;) {
            const int rs = symbol(s, ac_[p.ac]);
            if (rs < 0) return false;
            const int run = rs >> 4, size = rs & 15;
            if (size == 0) {
                if (run == 0) break;       // end of block
                if (run != 15) return false;
                k += 16;
                if (k > 63) return false;  // a run of zeros leads to a coefficient
                continue;
            }
            k += run;
            if (k > 63 || size > most - 1) return false;
            if (!take(s, size, v)) return false;
            if (coef) {
                std::int32_t value = static_cast<std::int32_t>(v);
                if (v < (1u << (size - 1))) value -= (1 << size) - 1;
                coef->f[kNatural[k]] = double(value) * q[k];
                coef->rows |= 1u << (kNatural[k] / 8);
                coef->columns |= 1u << (kNatural[k] % 8);
            }
            ++k;
        }
        return true;
    }

    // From `from` on, the data is a candidate's next piece: its first units
    // are judged by how they go on from the row above.
    Outcome run(State& s, std::uint64_t from, std::uint64_t until, bool keep) {
        double joined = 0;
        int joinedUnits = 0;
        double refStep = -1;
        const bool judge = from > dataFrom_ && s.step >= 0;
        for (;;) {
            if (s.unit == units_) {
                load(s);
                // Only the last byte's padding is left before the marker.
                if (!s.marker || s.markerCode == 0 || s.bits >= 8) return {Stop::Broke, s.pos, 0};
                // A short last piece is judged on the units it has.
                if (fit_ < 0 && joinedUnits >= kFewestJudgedUnits) {
                    fit_ = std::abs(std::log((joined / joinedUnits + kStepFloor) / (refStep + kStepFloor)));
                    if (fit_ > std::log(kMostStepGrowth)) return {Stop::Broke, s.pos, 0};
                }
                return {Stop::Ended, s.pos, 0};
            }
            if (restartInterval_ > 0 && s.sinceRestart == restartInterval_) {
                load(s);
                if (!s.marker || s.bits >= 8 || s.markerCode != 0xD0 + s.nextRestart) return {Stop::Broke, s.pos, 0};
                s.pos += 2;
                s.marker = false;
                s.acc = 0;
                s.bits = 0;
                std::fill(std::begin(s.dc), std::end(s.dc), 0);
                s.sinceRestart = 0;
                s.nextRestart = (s.nextRestart + 1) & 7;
            }
            if (s.pos >= until) return {Stop::Reached, s.pos, 0};
            if (keep && (marks_.empty() || s.pos >= marks_.back().pos + spacing_)) {
                // A long file keeps fewer places, farther apart: what they
                // take stays bounded whatever the file's size.
                if (marks_.size() == kMostMarks) {
                    for (std::size_t i = 1; 2 * i < marks_.size(); ++i) marks_[i] = std::move(marks_[2 * i]);
                    marks_.resize(marks_.size() / 2);
                    spacing_ *= 2;
                }
                marks_.push_back(s);
            }
            const bool past = s.pos > from;
            // What the picture was like before the boundary is the measure.
            if (past && refStep < 0) refStep = s.step;
            // How the unit's edges meet those of the units above and before
            // it, in the first component's pixels.
            int seam = 0, seamPixels = 0;
            const bool rowAbove = s.unit >= across_, unitBefore = s.unit % across_ != 0;
            for (std::size_t i = 0; i < parts_.size(); ++i) {
                const ScanPart& p = parts_[i];
                for (int b = 0; b < p.blocksAcross * p.blocksDown; ++b) {
                    const int bx = b % p.blocksAcross, by = b / p.blocksAcross;
                    const bool top = by == 0, bottom = by == p.blocksDown - 1;
                    const bool first = bx == 0, last = bx == p.blocksAcross - 1;
                    const bool edge = i == 0 && (top || bottom || first || last);
                    if (!block(s, p, edge ? &coef_ : nullptr)) return {Stop::Broke, s.pos, 0};
                    if (!edge) continue;
                    std::uint8_t line[8];
                    std::uint8_t* row = s.above.data() + (std::size_t(s.unit % across_) * p.blocksAcross + bx) * 8;
                    if (top && rowAbove) {
                        pixelLine(coef_, 0, false, line);
                        seam += lineDifference(line, row);
                        seamPixels += 8;
                    }
                    if (first && unitBefore) {
                        pixelLine(coef_, 0, true, line);
                        seam += lineDifference(line, s.left + by * 8);
                        seamPixels += 8;
                    }
                    if (bottom) pixelLine(coef_, 7, false, row);
                    if (last) pixelLine(coef_, 7, true, s.left + by * 8);
                }
            }
            if (seamPixels > 0) {
                const double d = double(seam) / seamPixels;
                if (judge && past && joinedUnits < kStepUnits) {
                    joined += d;
                    if (++joinedUnits == kStepUnits) {
                        // Edges that meet far worse, or far better (a stretch of
                        // flat blocks after a picture), than before.
                        fit_ = std::abs(std::log((joined / kStepUnits + kStepFloor) / (refStep + kStepFloor)));
                        if (fit_ > std::log(kMostStepGrowth)) return {Stop::Broke, s.pos, 0};
                    }
                }
                s.step = s.step < 0 ? d : s.step * 0.97 + d * 0.03;
            }
            ++s.unit;
            ++s.sinceRestart;
        }
    }

    std::uint64_t spacing_ = 4096;
    int precision_ = 8;
    std::uint32_t width_ = 0, height_ = 0;
    int hMax_ = 1, vMax_ = 1;
    std::vector<Component> components_;
    std::vector<ScanPart> parts_;
    Huffman dc_[4], ac_[4];
    std::uint16_t quant_[4][64] = {};
    Coefficients coef_;
    std::uint32_t restartInterval_ = 0;
    bool zerosDecodeToNothing_ = false;
    std::uint64_t units_ = 0;
    std::uint32_t across_ = 1;  // units in a row
    double fit_ = -1;
    std::uint64_t dataFrom_ = 0;
    std::vector<State> marks_;
    CandidateBytes* bytes_ = nullptr;
    std::uint64_t limit_ = 0;
    std::vector<std::uint8_t> window_ = std::vector<std::uint8_t>(16 * 1024);
    std::uint64_t windowStart_ = 0;
    std::size_t windowSize_ = 0;
    const std::uint8_t* windowBytes_ = nullptr;
};

}  // namespace

std::unique_ptr<Follower> jpegFollower(CandidateBytes& bytes, std::uint64_t spacing) {
    auto f = std::make_unique<JpegFollower>();
    if (!f->begin(bytes, spacing)) return nullptr;
    return f;
}

bool jpegDataMayGoOn(const std::uint8_t* bytes, std::size_t size) {
    bool anything = false;
    for (std::size_t i = 0; i < size; ++i) {
        if (bytes[i] != 0) anything = true;
        if (bytes[i] != 0xFF || i + 1 == size) continue;
        const std::uint8_t m = bytes[i + 1];
        if (m == 0xD9) return true;  // the file ends here; what follows is another's
        if (m == 0x00 || m == 0xFF || (m >= 0xD0 && m <= 0xD7)) continue;
        return false;
    }
    return anything;
}

}  // namespace formats
