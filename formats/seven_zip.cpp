#include "formats/doc_reader.h"
#include "formats/check_words.h"
#include "formats/formats.h"

#include <lzma.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

// 7z: the signature header holds its own CRC-32 and says where the next
// header lies (its offset after the 32-byte signature header, its size and
// CRC-32); the archive ends with it. The next header (unpacked first when it
// is itself packed) lists the packed streams and the folders that unpack
// them; each folder whose coders liblzma knows (LZMA, LZMA2, Delta, the
// branch filters, or Copy) is unpacked and every file in it checked against
// its CRC-32, so damage among the packed streams is found in its folder.
namespace formats {
namespace {

using doc::Reader;

constexpr std::uint8_t kSig[6] = {'7', 'z', 0xBC, 0xAF, 0x27, 0x1C};
constexpr std::size_t kStartHeaderBytes = 32;
// The next header is read in one piece; real ones are far smaller.
constexpr std::uint64_t kMaxNextHeader = 64ull * 1024 * 1024;
// Bounds of a header's lists: far above what 7-Zip writes.
constexpr std::uint64_t kMaxFolders = 1u << 20;
constexpr std::uint64_t kMaxCoders = 8;
constexpr std::uint64_t kMaxSubstreams = 1u << 24;
// A dictionary larger than this (after clamping it to the folder's unpacked
// size, which LZMA never reaches past) is not allocated: the folder goes
// unchecked. 7-Zip's strongest preset uses 64 MiB.
constexpr std::uint64_t kMaxDictionary = 64ull * 1024 * 1024;
// Compressed bytes an LZMA decoder may have taken in before the output that
// shows them (its range coder's lookahead and partial input): a break is
// placed this far before the point the decoder had reached.
constexpr std::uint64_t kDecoderSlack = 64;

enum Property : std::uint8_t {
    kEnd = 0x00, kHeader = 0x01, kArchiveProperties = 0x02, kAdditionalStreamsInfo = 0x03,
    kMainStreamsInfo = 0x04, kFilesInfo = 0x05, kPackInfo = 0x06, kUnpackInfo = 0x07,
    kSubStreamsInfo = 0x08, kSize = 0x09, kCrc = 0x0A, kFolder = 0x0B, kCodersUnpackSize = 0x0C,
    kNumUnpackStream = 0x0D, kEncodedHeader = 0x17,
};

struct Coder {
    std::uint64_t id = 0;
    std::uint64_t in = 1, out = 1;
    std::vector<std::uint8_t> props;
};

struct Folder {
    std::vector<Coder> coders;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> binds;  // (in index, out index)
    std::vector<std::uint64_t> packed;                            // in indexes fed by packed streams
    std::vector<std::uint64_t> unpackSizes;                       // one per out stream
    bool hasCrc = false;
    std::uint32_t crc = 0;
    std::uint64_t substreams = 1;

    std::uint64_t finalSize() const {
        for (std::size_t o = 0; o < unpackSizes.size(); ++o) {
            bool bound = false;
            for (const auto& b : binds) bound |= b.second == o;
            if (!bound) return unpackSizes[o];
        }
        return 0;
    }
};

struct Streams {
    std::uint64_t packPos = 0;
    std::vector<std::uint64_t> packSizes;
    std::vector<Folder> folders;
    std::vector<std::uint64_t> subSizes;  // every file's unpacked size, folder by folder
    std::vector<bool> subHasCrc;
    std::vector<std::uint32_t> subCrc;
};

// Reads a header's fields; any overrun or out-of-bound value sets `bad`.
class Fields {
public:
    explicit Fields(ByteView v) : v_(v) {}
    bool bad = false;

    std::uint8_t byte() {
        if (!v_.contains(static_cast<std::int64_t>(at_))) return fail(), 0;
        return v_.u8(static_cast<std::int64_t>(at_++));
    }
    // 7z's NUMBER: the leading one bits of the first byte say how many bytes follow.
    std::uint64_t number() {
        const std::uint8_t first = byte();
        std::uint8_t mask = 0x80;
        std::uint64_t value = 0;
        for (int i = 0; i < 8; ++i) {
            if ((first & mask) == 0) return value | (std::uint64_t(first & (mask - 1)) << (8 * i));
            value |= std::uint64_t(byte()) << (8 * i);
            mask >>= 1;
        }
        return value;
    }
    std::uint64_t bounded(std::uint64_t max) {
        const std::uint64_t n = number();
        if (n > max) fail();
        return bad ? 0 : n;
    }
    std::uint32_t u32() {
        if (!v_.contains(static_cast<std::int64_t>(at_), 4)) return fail(), 0;
        const std::uint32_t x = v_.u32(static_cast<std::int64_t>(at_));
        at_ += 4;
        return x;
    }
    void skip(std::uint64_t n) {
        if (n > v_.size() - std::min<std::size_t>(at_, v_.size())) return fail();
        at_ += static_cast<std::size_t>(n);
    }
    std::vector<bool> bits(std::uint64_t n) {
        std::vector<bool> out;
        std::uint8_t b = 0;
        for (std::uint64_t i = 0; i < n && !bad; ++i) {
            if (i % 8 == 0) b = byte();
            out.push_back(b & (0x80 >> (i % 8)));
        }
        return out;
    }
    void digests(std::uint64_t n, std::vector<bool>& has, std::vector<std::uint32_t>& crc) {
        const bool all = byte() != 0;
        has = all ? std::vector<bool>(static_cast<std::size_t>(n), true) : bits(n);
        crc.assign(static_cast<std::size_t>(n), 0);
        for (std::uint64_t i = 0; i < n && !bad; ++i)
            if (has[static_cast<std::size_t>(i)]) crc[static_cast<std::size_t>(i)] = u32();
    }

private:
    void fail() { bad = true; }
    ByteView v_;
    std::size_t at_ = 0;
};

bool readFolder(Fields& f, Folder& folder) {
    const std::uint64_t coders = f.bounded(kMaxCoders);
    if (coders == 0) return false;
    std::uint64_t totalIn = 0, totalOut = 0;
    for (std::uint64_t i = 0; i < coders && !f.bad; ++i) {
        Coder c;
        const std::uint8_t flags = f.byte();
        if (flags & 0x80) return false;  // alternative methods: never written
        for (int k = 0; k < (flags & 0x0F); ++k) c.id = (c.id << 8) | f.byte();
        if (flags & 0x10) {
            c.in = f.bounded(kMaxCoders);
            c.out = f.bounded(kMaxCoders);
        }
        if (flags & 0x20) {
            const std::uint64_t size = f.bounded(256);
            for (std::uint64_t k = 0; k < size && !f.bad; ++k) c.props.push_back(f.byte());
        }
        totalIn += c.in;
        totalOut += c.out;
        folder.coders.push_back(std::move(c));
    }
    if (f.bad || totalOut == 0 || totalIn < totalOut - 1) return false;
    for (std::uint64_t i = 0; i + 1 < totalOut && !f.bad; ++i) {
        const std::uint64_t in = f.bounded(totalIn - 1), out = f.bounded(totalOut - 1);
        folder.binds.emplace_back(in, out);
    }
    const std::uint64_t packed = totalIn - (totalOut - 1);
    if (packed == 1) {
        for (std::uint64_t in = 0; in < totalIn; ++in) {
            bool bound = false;
            for (const auto& b : folder.binds) bound |= b.first == in;
            if (!bound) {
                folder.packed.push_back(in);
                break;
            }
        }
    } else {
        for (std::uint64_t i = 0; i < packed && !f.bad; ++i) folder.packed.push_back(f.bounded(totalIn - 1));
    }
    folder.unpackSizes.resize(static_cast<std::size_t>(totalOut));
    return !f.bad && !folder.packed.empty();
}

bool readStreams(Fields& f, Streams& s) {
    // Each pass reads one property of the streams' description; each has an id byte.
    for (int parts = 0; parts < 4 && !f.bad; ++parts) {
        const std::uint64_t id = f.number();
        if (id == kEnd) return !f.bad;
        if (id == kPackInfo) {
            s.packPos = f.number();
            const std::uint64_t n = f.bounded(kMaxFolders);
            s.packSizes.assign(static_cast<std::size_t>(n), 0);
            for (int props = 0; props < 8 && !f.bad; ++props) {
                const std::uint64_t p = f.number();
                if (p == kEnd) break;
                if (p == kSize) {
                    for (auto& size : s.packSizes) size = f.number();
                } else if (p == kCrc) {
                    std::vector<bool> has;
                    std::vector<std::uint32_t> crc;
                    f.digests(n, has, crc);
                } else {
                    f.skip(f.number());
                }
            }
        } else if (id == kUnpackInfo) {
            if (f.number() != kFolder) return false;
            const std::uint64_t n = f.bounded(kMaxFolders);
            if (f.byte() != 0) return false;  // folders kept elsewhere: never written
            s.folders.resize(static_cast<std::size_t>(n));
            for (auto& folder : s.folders)
                if (!readFolder(f, folder)) return false;
            if (f.number() != kCodersUnpackSize) return false;
            for (auto& folder : s.folders)
                for (auto& size : folder.unpackSizes) size = f.number();
            std::uint64_t p = f.number();
            if (p == kCrc) {
                std::vector<bool> has;
                std::vector<std::uint32_t> crc;
                f.digests(n, has, crc);
                for (std::size_t i = 0; i < s.folders.size() && !f.bad; ++i)
                    s.folders[i].hasCrc = has[i], s.folders[i].crc = crc[i];
                p = f.number();
            }
            if (p != kEnd) return false;
        } else if (id == kSubStreamsInfo) {
            std::uint64_t p = f.number();
            std::uint64_t total = 0;
            if (p == kNumUnpackStream) {
                for (auto& folder : s.folders) total += folder.substreams = f.bounded(kMaxSubstreams);
                if (total > kMaxSubstreams) return false;
                p = f.number();
            } else {
                total = s.folders.size();
            }
            for (auto& folder : s.folders) {
                std::uint64_t sum = 0;
                for (std::uint64_t k = 0; folder.substreams > 0 && k + 1 < folder.substreams && !f.bad; ++k) {
                    if (p != kSize) return false;
                    s.subSizes.push_back(f.number());
                    sum += s.subSizes.back();
                }
                if (folder.substreams > 0) {
                    if (sum > folder.finalSize()) return false;
                    s.subSizes.push_back(folder.finalSize() - sum);
                }
            }
            if (p == kSize) p = f.number();
            std::uint64_t unknown = 0;
            for (const auto& folder : s.folders)
                if (!(folder.substreams == 1 && folder.hasCrc)) unknown += folder.substreams;
            std::vector<bool> has;
            std::vector<std::uint32_t> crc;
            if (p == kCrc) {
                f.digests(unknown, has, crc);
                p = f.number();
            }
            std::size_t next = 0;
            for (const auto& folder : s.folders) {
                for (std::uint64_t k = 0; k < folder.substreams && !f.bad; ++k) {
                    if (folder.substreams == 1 && folder.hasCrc) {
                        s.subHasCrc.push_back(true);
                        s.subCrc.push_back(folder.crc);
                    } else {
                        s.subHasCrc.push_back(next < has.size() && has[next]);
                        s.subCrc.push_back(next < crc.size() ? crc[next] : 0);
                        ++next;
                    }
                }
            }
            if (p != kEnd) return false;
        } else {
            return false;
        }
    }
    return false;
}

// Substreams as one per folder when the header has no SubStreamsInfo.
void defaultSubstreams(Streams& s) {
    if (!s.subSizes.empty()) return;
    for (const auto& folder : s.folders) {
        s.subSizes.push_back(folder.finalSize());
        s.subHasCrc.push_back(folder.hasCrc);
        s.subCrc.push_back(folder.crc);
    }
}

// The liblzma filter chain of a folder whose coders form a simple chain,
// each with one input and one output: from the coder that gives the
// folder's output, through the bindings (an input fed by another coder's
// output), to the one the packed stream feeds, which must be LZMA or LZMA2.
// liblzma lists filters in the order they were applied when packing, which
// is that order.
bool filterChain(const Folder& folder, std::vector<lzma_filter>& chain,
                 std::vector<const std::vector<std::uint8_t>*>& props, bool& copy) {
    const std::size_t n = folder.coders.size();
    if (folder.packed.size() != 1 || n > 4) return false;
    for (const Coder& c : folder.coders)
        if (c.in != 1 || c.out != 1) return false;
    // With one input and one output each, coder i owns in-stream i and out-stream i.
    std::vector<std::size_t> order;
    std::size_t c = n;
    for (std::size_t o = 0; o < n; ++o) {
        bool bound = false;
        for (const auto& b : folder.binds) bound |= b.second == o;
        if (!bound) c = o;
    }
    // Each step goes to another coder; n steps visit them all.
    while (c < n && order.size() < n) {
        order.push_back(c);
        std::size_t next = n;
        for (const auto& b : folder.binds)
            if (b.first == c) next = static_cast<std::size_t>(b.second);
        if (next == n) break;
        c = next;
    }
    if (order.size() != n || folder.packed[0] != order.back()) return false;
    copy = n == 1 && folder.coders[0].id == 0;
    if (copy) return true;
    for (std::size_t i = 0; i < n; ++i) {
        lzma_filter f{};
        switch (folder.coders[order[i]].id) {
            case 0x030101: f.id = LZMA_FILTER_LZMA1; break;
            case 0x21: f.id = LZMA_FILTER_LZMA2; break;
            case 0x03: f.id = LZMA_FILTER_DELTA; break;
            case 0x03030103: f.id = LZMA_FILTER_X86; break;
            case 0x03030205: f.id = LZMA_FILTER_POWERPC; break;
            case 0x03030401: f.id = LZMA_FILTER_IA64; break;
            case 0x03030501: f.id = LZMA_FILTER_ARM; break;
            case 0x03030701: f.id = LZMA_FILTER_ARMTHUMB; break;
            case 0x03030805: f.id = LZMA_FILTER_SPARC; break;
            default: return false;
        }
        const bool last = i + 1 == n;
        if (last != (f.id == LZMA_FILTER_LZMA1 || f.id == LZMA_FILTER_LZMA2)) return false;
        if (f.id == LZMA_FILTER_DELTA && folder.coders[order[i]].props.size() != 1) return false;
        chain.push_back(f);
        props.push_back(&folder.coders[order[i]].props);
    }
    return true;
}

struct Unpacked {
    enum { Fine, Unchecked, Broken } outcome = Unchecked;
    std::uint64_t brokenAt = 0;  // within the packed stream
    std::uint64_t checked = 0;   // files whose CRC-32 matched
};

// Unpacks one folder from its packed stream at `packAt`, cutting the output
// into its files and checking each one's CRC-32; `keep` gets the output when
// given (the packed header).
Unpacked unpackFolder(Reader& r, const Folder& folder, std::uint64_t packAt, std::uint64_t packSize,
                      const std::uint64_t* sizes, const std::vector<bool>::const_iterator hasCrc,
                      const std::uint32_t* crcs, std::size_t files, std::vector<std::uint8_t>* keep) {
    Unpacked result;
    std::vector<lzma_filter> chain;
    std::vector<const std::vector<std::uint8_t>*> props;
    bool copy = false;
    if (!filterChain(folder, chain, props, copy)) return result;
    const std::uint64_t total = folder.finalSize();
    lzma_stream z = LZMA_STREAM_INIT;
    std::vector<void*> options;
    auto release = [&] {
        for (void* o : options) free(o);
        lzma_end(&z);
    };
    if (!copy) {
        for (std::size_t i = 0; i < chain.size(); ++i) {
            if (lzma_properties_decode(&chain[i], nullptr, props[i]->data(), props[i]->size()) != LZMA_OK) {
                release();
                result.outcome = Unpacked::Broken;
                return result;
            }
            options.push_back(chain[i].options);
            if (chain[i].id == LZMA_FILTER_LZMA1 || chain[i].id == LZMA_FILTER_LZMA2) {
                auto* o = static_cast<lzma_options_lzma*>(chain[i].options);
                o->dict_size = static_cast<std::uint32_t>(
                    std::max<std::uint64_t>(LZMA_DICT_SIZE_MIN, std::min<std::uint64_t>(o->dict_size, total)));
                if (o->dict_size > kMaxDictionary) {
                    release();
                    return result;
                }
            }
        }
        lzma_filter end{};
        end.id = LZMA_VLI_UNKNOWN;
        chain.push_back(end);
        if (lzma_raw_decoder(&z, chain.data()) != LZMA_OK) {
            release();
            return result;
        }
    } else if (packSize != total) {
        result.outcome = Unpacked::Broken;
        return result;
    }

    std::vector<std::uint8_t> out(kWindowBytes);
    std::uint64_t taken = 0, produced = 0;
    std::size_t file = 0;
    std::uint64_t fileLeft = files ? sizes[0] : 0, fileStartTaken = 0;
    uLong crc = crc32(0L, Z_NULL, 0);
    lzma_ret status = LZMA_OK;
    auto fail = [&] {
        result.outcome = Unpacked::Broken;
        result.brokenAt = fileStartTaken > kDecoderSlack ? fileStartTaken - kDecoderSlack : 0;
        release();
        return result;
    };
    // Each pass gives at most one window of output, for one file at a time;
    // the folder's unpacked size bounds the passes.
    while (produced < total) {
        while (file < files && fileLeft == 0) {
            if (*(hasCrc + static_cast<std::ptrdiff_t>(file)) && crc != crcs[file]) return fail();
            if (*(hasCrc + static_cast<std::ptrdiff_t>(file))) ++result.checked;
            ++file;
            crc = crc32(0L, Z_NULL, 0);
            fileLeft = file < files ? sizes[file] : 0;
            fileStartTaken = taken;
        }
        const std::size_t want = static_cast<std::size_t>(
            std::min<std::uint64_t>({out.size(), total - produced, file < files ? fileLeft : total - produced}));
        std::size_t got = 0;
        if (copy) {
            ByteView v = r.view(packAt + taken, want);
            if (v.size() != want) return fail();
            std::memcpy(out.data(), v.data(), want);
            got = want;
            taken += want;
        } else {
            ByteView in = r.viewUpTo(packAt + taken,
                                     static_cast<std::size_t>(std::min<std::uint64_t>(kWindowBytes, packSize - taken)));
            z.next_in = in.data();
            z.avail_in = in.size();
            z.next_out = out.data();
            z.avail_out = want;
            status = lzma_code(&z, LZMA_RUN);
            taken += in.size() - z.avail_in;
            got = want - z.avail_out;
            if (status != LZMA_OK && status != LZMA_STREAM_END) return fail();
            if (got == 0 && (in.size() == 0 || status == LZMA_STREAM_END)) return fail();
        }
        crc = crc32(crc, out.data(), static_cast<uInt>(got));
        if (keep) keep->insert(keep->end(), out.data(), out.data() + got);
        produced += got;
        if (file < files) fileLeft -= got;
    }
    while (file < files && fileLeft == 0) {
        if (*(hasCrc + static_cast<std::ptrdiff_t>(file)) && crc != crcs[file]) return fail();
        if (*(hasCrc + static_cast<std::ptrdiff_t>(file))) ++result.checked;
        ++file;
        crc = crc32(0L, Z_NULL, 0);
        fileLeft = file < files ? sizes[file] : 0;
    }
    // LZMA2 marks its end; all of the packed stream must have been used.
    if (!copy && chain[chain.size() - 2].id == LZMA_FILTER_LZMA2 && taken != packSize) {
        // The end mark may still be waiting behind the last output byte.
        ByteView rest = r.viewUpTo(packAt + taken, static_cast<std::size_t>(std::min<std::uint64_t>(16, packSize - taken)));
        std::uint8_t sink[16];
        z.next_in = rest.data();
        z.avail_in = rest.size();
        z.next_out = sink;
        z.avail_out = sizeof sink;
        status = lzma_code(&z, LZMA_RUN);
        taken += rest.size() - z.avail_in;
        if (taken != packSize || z.avail_out != sizeof sink) {
            fileStartTaken = taken;
            return fail();
        }
    }
    if (copy) {
        result.outcome = Unpacked::Fine;
        return result;
    }
    if (taken > packSize) return fail();
    release();
    result.outcome = Unpacked::Fine;
    return result;
}

struct Verdict7z {
    bool broken = false;
    std::uint64_t at = 0, end = 0;
    std::uint64_t folders = 0, unchecked = 0, files = 0;
};

// Checks the packed streams that `s` lists, which lie from 32 + packPos on.
void checkFolders(Reader& r, const Streams& s, std::uint64_t before, Verdict7z& v) {
    std::uint64_t at = kStartHeaderBytes + s.packPos;
    std::size_t pack = 0, sub = 0;
    for (const Folder& folder : s.folders) {
        if (v.broken) return;
        const std::uint64_t size = pack < s.packSizes.size() ? s.packSizes[pack] : ~std::uint64_t(0);
        const std::size_t files = static_cast<std::size_t>(folder.substreams);
        if (size > before - std::min(before, at) || sub + files > s.subSizes.size()) {
            v.broken = true, v.at = kStartHeaderBytes, v.end = before;
            return;
        }
        if (folder.packed.size() == 1) {
            Unpacked u = unpackFolder(r, folder, at, size, s.subSizes.data() + sub,
                                      s.subHasCrc.begin() + static_cast<std::ptrdiff_t>(sub), s.subCrc.data() + sub,
                                      files, nullptr);
            if (u.outcome == Unpacked::Broken) {
                v.broken = true, v.at = at + u.brokenAt, v.end = at + size;
                return;
            }
            if (u.outcome == Unpacked::Fine) ++v.folders, v.files += u.checked;
            else ++v.unchecked;
            at += size;
        } else {
            ++v.unchecked;
            for (std::size_t k = 0; k < folder.packed.size() && pack + k < s.packSizes.size(); ++k)
                at += s.packSizes[pack + k];
        }
        pack += folder.packed.size();
        sub += files;
    }
}

CheckResult check(CandidateBytes& bytes) {
    Reader r(bytes);
    ByteView h = r.view(0, kStartHeaderBytes);
    if (h.size() != kStartHeaderBytes || std::memcmp(h.data(), kSig, sizeof kSig) != 0 || h.u8(6) != 0)
        return doc::notThis();
    const std::uint32_t startCrc = h.u32(8);
    const std::uint64_t nextOffset = h.u64(12), nextSize = h.u64(20);
    const std::uint32_t nextCrc = h.u32(28);
    std::uint32_t crc = 0;
    r.crc32(12, 20, crc);
    if (crc != startCrc) return doc::notThis();
    const char* how = "起始头与下一个头的CRC-32，解包文件夹，逐个文件核对CRC-32";
    if (nextSize == 0) return doc::whole(kStartHeaderBytes, "7z", "空压缩包：起始头的CRC-32");
    if (nextSize > kMaxNextHeader || nextOffset > r.limit())
        return doc::broken(kStartHeaderBytes, kStartHeaderBytes, "7z", how);
    const std::uint64_t next = kStartHeaderBytes + nextOffset;
    const std::uint64_t end = next + nextSize;
    if (end > r.limit()) return doc::broken(kStartHeaderBytes, end, "7z", how);
    std::vector<std::uint8_t> header(static_cast<std::size_t>(nextSize));
    std::uint32_t actual = 0;
    if (!r.copy(next, header.data(), header.size()) ||
        (actual = static_cast<std::uint32_t>(crc32(0L, header.data(), static_cast<uInt>(header.size())))) != nextCrc ||
        (header[0] != kHeader && header[0] != kEncodedHeader))
        return doc::broken(kStartHeaderBytes, end, "7z", how);

    Verdict7z v;
    if (header[0] == kEncodedHeader) {
        // The header packed into a folder of its own: unpacked, checked, then read.
        Fields f(ByteView(header.data() + 1, header.size() - 1));
        Streams s;
        if (!readStreams(f, s) || s.folders.size() != 1 || s.packSizes.empty())
            return doc::broken(kStartHeaderBytes, end, "7z", how);
        const Folder& folder = s.folders[0];
        const std::uint64_t packAt = kStartHeaderBytes + s.packPos;
        if (folder.finalSize() > kMaxNextHeader || s.packSizes[0] > next - std::min(next, packAt))
            return doc::broken(kStartHeaderBytes, end, "7z", how);
        const std::uint64_t size = folder.finalSize();
        const std::vector<bool> has{folder.hasCrc};
        std::vector<std::uint8_t> plain;
        Unpacked u = unpackFolder(r, folder, packAt, s.packSizes[0], &size, has.begin(), &folder.crc, 1, &plain);
        if (u.outcome != Unpacked::Fine || plain.size() != size || plain.empty() || plain[0] != kHeader)
            return doc::broken(kStartHeaderBytes, end, "7z", how);
        header = std::move(plain);
    }
    Fields f(ByteView(header.data() + 1, header.size() - 1));
    // The header's parts in their order; the files' own list is not needed.
    for (int parts = 0; parts < 5 && !f.bad; ++parts) {
        const std::uint64_t id = f.number();
        if (id == kEnd || id == kFilesInfo) break;
        if (id == kArchiveProperties) {
            for (int k = 0; k < 64 && !f.bad && f.number() != kEnd; ++k) f.skip(f.number());
        } else if (id == kAdditionalStreamsInfo) {
            break;  // never written by 7-Zip: the folders go unchecked
        } else if (id == kMainStreamsInfo) {
            Streams s;
            if (!readStreams(f, s)) return doc::broken(kStartHeaderBytes, end, "7z", how);
            defaultSubstreams(s);
            checkFolders(r, s, next, v);
            if (v.broken) return doc::broken(v.at, v.end, "7z", how);
        } else {
            return doc::broken(kStartHeaderBytes, end, "7z", how);
        }
    }
    if (f.bad) return doc::broken(kStartHeaderBytes, end, "7z", how);
    return doc::whole(end, "7z",
                      "核对了头的CRC-32；解包了" + std::to_string(v.folders) + "个文件夹，核对了" + std::to_string(v.files) +
                          "个文件的CRC-32" + (v.unchecked ? "，" + std::to_string(v.unchecked) + "个文件夹未核对" : ""));
}

bool starts(const std::uint8_t* head, std::size_t size) {
    return size >= kStartHeaderBytes && std::memcmp(head, kSig, sizeof kSig) == 0 && head[6] == 0;
}

}  // namespace

const Format& sevenZipFormat() {
    static const Format format{"7z", kStartHeaderBytes, starts, check};
    return format;
}

}  // namespace formats
