#include "carve/deep_scan_engine.h"

#include "core/event_pump.h"
#include "disk/sector_ranges.h"
#include "disk/sector_sweep.h"
#include "carve/deep_scan_bytes.h"
#include "carve/deep_scan_pool.h"
#include "formats/check_words.h"
#include "formats/follow.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <numeric>
#include <thread>
#include <unordered_map>

namespace deepscan {
namespace {

constexpr std::uint64_t kSector = SectorReader::kSectorBytes;
// Before enough files tell a drive's cluster, a sector-step sweep looks for
// fragments at 4 KiB boundaries: the cluster of nearly every NTFS volume.
constexpr std::int64_t kDefaultUnitSectors = 8;
// Files that must agree before their common alignment is taken for the
// cluster; fewer agree by chance on a larger one.
constexpr int kFilesToTellUnit = 4;
// The largest NTFS cluster (64 KiB, in sectors).
constexpr std::int64_t kMaxUnitSectors = 128;
// Places weighed as a continuation for one file, checked or not (most are
// claimed, in a file found, or another file's start): what bounds the
// search where checks are few because places are.
constexpr std::int64_t kMaxLooksPerFile = std::int64_t(1) << 20;
// Verdicts on places kept for the file at hand.
constexpr std::size_t kEligibleMemo = 1 << 16;
// Threads besides the sweep's own for the fragment search's checks: the
// machine is shared with whatever else runs, and beyond a few the checks
// wait on the one read cache.
constexpr int kCheckThreads = 5;

int checkThreads() {
    const unsigned cores = std::thread::hardware_concurrency();
    return cores <= 1 ? 0 : std::min<int>(kCheckThreads, static_cast<int>(cores) - 1);
}

// The first bytes the known formats can start with, so that a candidate
// asks only the formats its first byte allows instead of every format at
// every step. A format not named here is asked at every candidate: ISO
// media may begin with a box of any size (an mdat of 16 MiB or more has a
// first byte that is not zero).
struct Lead {
    const char* type;
    const char* bytes;
    std::size_t count;
};
constexpr Lead kLeads[] = {
    {"JPEG", "\xFF", 1}, {"PNG", "\x89", 1},  {"GIF", "G", 1},     {"BMP", "B", 1}, {"TIFF", "IM", 2},
    {"PDF", "%", 1},     {"ZIP", "P", 1},     {"OLE2", "\xD0", 1}, {"RAR", "R", 1}, {"7z", "7", 1},
    {"RIFF", "R", 1},    {"MP3", "I\xFF", 2}, {"SQLite", "S", 1},
};

// The formats a candidate's first byte may start, in the order given.
class Dispatch {
public:
    Dispatch(const std::vector<formats::Format>& formats, const std::vector<bool>& wanted) {
        for (std::size_t i = 0; i < formats.size(); ++i) {
            if (!wanted[i] || !formats[i].starts || !formats[i].check) continue;
            headBytes_ = std::max(headBytes_, formats[i].headBytes);
            const Lead* lead = nullptr;
            for (const Lead& l : kLeads)
                if (std::strcmp(l.type, formats[i].type) == 0) lead = &l;
            for (int b = 0; b < 256; ++b)
                if (!lead || std::memchr(lead->bytes, b, lead->count)) byFirst_[b].push_back(static_cast<int>(i));
        }
        headBytes_ = std::max<std::size_t>(headBytes_, 1);
    }
    const std::vector<int>& at(std::uint8_t first) const { return byFirst_[first]; }
    std::size_t headBytes() const { return headBytes_; }

private:
    std::array<std::vector<int>, 256> byFirst_;
    std::size_t headBytes_ = 0;
};

std::uint64_t roundDown(std::uint64_t value, std::uint64_t unit) { return value / unit * unit; }

QString lower(const char* text) { return QString::fromUtf8(text).toLower(); }

// Which formats and which results the options ask for: type names or
// extensions, in either case.
class TypeFilter {
public:
    TypeFilter(const DeepScanOptions& options, const std::vector<formats::Format>& formats) {
        for (const QString& t : options.types) wanted_.insert(t.trimmed().toLower());
        wanted_.remove(QString());
        for (const QString& t : wanted_) {
            const bool isType = std::any_of(formats.begin(), formats.end(),
                                            [&](const formats::Format& f) { return lower(f.type) == t; });
            if (!isType) extensions_ = true;
        }
    }
    // An extension asked for may come out of any format's check.
    bool runs(const formats::Format& f) const {
        return wanted_.isEmpty() || extensions_ || wanted_.contains(lower(f.type));
    }
    bool takes(const formats::Format& f, const QString& extension) const {
        return wanted_.isEmpty() || wanted_.contains(lower(f.type)) || wanted_.contains(extension.toLower());
    }

private:
    QSet<QString> wanted_;
    bool extensions_ = false;
};

// A candidate put together so far: closed pieces, then the open one whose
// `bytes` say how much of it checked.
struct Assembly {
    std::vector<CandidatePiece> pieces;
    std::uint64_t length = 0;  // bytes that checked in all
    formats::CheckResult result;
};

struct Trial {
    std::uint64_t b = 0;  // file offset the open piece ends at
    std::uint64_t c = 0;  // drive byte the next piece starts at
};

// The pairs of a boundary b (by rank, likeliest first) and a place c after
// the open piece (by gap in units), by the sum of the gap and the rank: the
// nearest continuation of the likeliest boundaries first, the farther ones
// of the others after them, each pair once, within the gap window.
class TrialOrder {
public:
    TrialOrder(const std::vector<std::uint64_t>& bs, std::uint64_t start, std::uint64_t base, std::uint64_t unit,
               std::uint64_t areaEnd)
        : bs_(bs),
          start_(start),
          base_(base),
          unit_(unit),
          areaEnd_(areaEnd),
          maxGap_(std::max<std::uint64_t>(kGapWindowBytes / unit, 1)) {}

    // The next pair on the drive; false when none is left or `looks` (the
    // places weighed for the file) ran out.
    bool next(Trial& t, std::int64_t& looks) {
        while (diagonal_ <= maxGap_ + bs_.size()) {
            if (rank_ == bs_.size() || rank_ >= diagonal_) {
                if (!inside_ && diagonal_ > bs_.size()) return false;
                ++diagonal_;
                rank_ = 0;
                inside_ = false;
                continue;
            }
            if (looks-- <= 0) return false;
            const std::size_t r = rank_++;
            const std::uint64_t gap = diagonal_ - r;
            if (gap > maxGap_) continue;
            const std::uint64_t b = bs_[r];
            const std::uint64_t c = start_ + (b - base_) + gap * unit_;
            if (c >= areaEnd_) continue;
            inside_ = true;
            t = {b, c};
            return true;
        }
        return false;
    }

private:
    const std::vector<std::uint64_t>& bs_;
    std::uint64_t start_, base_, unit_, areaEnd_, maxGap_;
    std::uint64_t diagonal_ = 1;
    std::size_t rank_ = 0;
    bool inside_ = false;
};

class Sweep {
public:
    Sweep(SectorReader& reader, TaskContext& task, const DeepScanArea& area, const DeepScanOptions& options,
          const std::vector<formats::Format>& formats, QVector<CarvedFile>& found)
        : reader_(reader),
          task_(task),
          area_(area),
          options_(options),
          formats_(formats),
          found_(found),
          filter_(options, formats),
          wanted_(formats, wantedFlags()),
          any_(formats, std::vector<bool>(formats.size(), true)),
          cache_(reader),
          pool_(checkThreads()),
          pump_(task.ui) {
        step_ = std::max<std::int64_t>(area.stepSectors, 1);
        areaEnd_ = std::min<std::uint64_t>(
            static_cast<std::uint64_t>(std::max<std::int64_t>(area.endSector, 0)) * kSector, cache_.driveBytes());
        next_ = area.firstSector;
        head_.resize(std::max(wanted_.headBytes(), any_.headBytes()));
        for (const formats::Format& f : formats_)
            if (std::strcmp(f.type, "JPEG") == 0 && f.starts && f.check && filter_.runs(f)) jpeg_ = &f;
    }

    DeepScanOutcome run() {
        DeepScanOutcome outcome;
        reader_.resetTally();
        SweepOptions sweep;
        sweep.showProgress = true;
        const SweepEnd end = sweepSectors(
            reader_, task_, area_.firstSector, area_.endSector, [&](const SweepBlock& block) { return visit(block); },
            sweep);
        dropDisproved();
        outcome.found = found_.size() - foundBefore_;
        for (int i = foundBefore_; i < found_.size(); ++i)
            if (found_[i].pieces.size() > 1) ++outcome.fragmented;
        outcome.unfinished = unfinished_;
        outcome.stopped = stopped_ || end == SweepEnd::Stopped;
        outcome.unreadableSectors = reader_.unreadableTally();
        return outcome;
    }

private:
    std::vector<bool> wantedFlags() const {
        std::vector<bool> w(formats_.size());
        for (std::size_t i = 0; i < formats_.size(); ++i) w[i] = filter_.runs(formats_[i]);
        return w;
    }

    bool stopNow() {
        if (!stopped_ && pump_.maybeRun() && task_.stopRequested()) stopped_ = true;
        return stopped_;
    }

    bool unavailable(std::int64_t sector) const {
        return taken_.contains(static_cast<std::uint64_t>(sector)) || (area_.claimed && area_.claimed(sector));
    }

    // The first unit of [from, to) (drive bytes, `from` on a unit's start)
    // that is claimed or belongs to a file found: where a candidate's piece
    // must end at the latest. `to` when none.
    std::uint64_t firstUnavailable(std::uint64_t from, std::uint64_t to, std::uint64_t unit) const {
        for (std::uint64_t at = from; at < to; at += unit)
            if (unavailable(static_cast<std::int64_t>(at / kSector))) return at;
        return to;
    }

    // The fragment unit: the sweep's step, or at sector steps the cluster
    // the files found so far agree on.
    std::uint64_t unitBytes() const {
        if (step_ > 1) return static_cast<std::uint64_t>(step_) * kSector;
        const std::int64_t unit =
            alignedFiles_ < kFilesToTellUnit ? kDefaultUnitSectors : std::min(alignment_, kMaxUnitSectors);
        return static_cast<std::uint64_t>(std::max<std::int64_t>(unit, 1)) * kSector;
    }

    // The unit a followed file's pieces are looked for at: the fragment
    // unit once the files found tell it, else the sector (a place costs a
    // look at its first bytes, so a drive of small clusters can be served).
    std::uint64_t followUnit() const {
        return step_ > 1 || alignedFiles_ >= kFilesToTellUnit ? unitBytes() : kSector;
    }

    bool visit(const SweepBlock& block) {
        offerToCache(block);
        swept_ = static_cast<std::uint64_t>(block.endSector() - area_.firstSector) * kSector;
        const std::int64_t blockEnd = block.endSector();
        std::int64_t p = alignUp(std::max(block.firstSector(), next_));
        while (p < blockEnd) {
            if (stopNow()) return false;
            if (p < next_) {
                p = alignUp(next_);
                continue;
            }
            if (taken_.contains(static_cast<std::uint64_t>(p))) {
                p = alignUp(static_cast<std::int64_t>(taken_.nextOutside(static_cast<std::uint64_t>(p))));
                continue;
            }
            if (!(area_.claimed && area_.claimed(p)) && block.readable(p)) {
                heldTo_ = 0;
                candidate(block, p);
                if (!stopped_ && next_ <= p) embedded(block, p);
            }
            if (stopped_) return false;
            p = std::max(p + step_, alignUp(next_));
        }
        // No candidate or continuation lies behind the sweep any more.
        taken_.remove(0, static_cast<std::uint64_t>(blockEnd));
        return true;
    }

    std::int64_t alignUp(std::int64_t sector) const {
        const std::int64_t off = sector - area_.firstSector;
        return area_.firstSector + (off + step_ - 1) / step_ * step_;
    }

    void offerToCache(const SweepBlock& block) {
        const std::uint64_t chunkSectors = ChunkCache::kChunkBytes / kSector;
        for (std::uint64_t s =
                 (static_cast<std::uint64_t>(block.firstSector()) + chunkSectors - 1) / chunkSectors * chunkSectors;
             s + chunkSectors <= static_cast<std::uint64_t>(block.endSector()); s += chunkSectors) {
            bool whole = true;
            for (std::uint64_t i = s; i < s + chunkSectors && whole; ++i)
                whole = block.readable(static_cast<std::int64_t>(i));
            if (whole)
                cache_.offer(s * kSector, block.sector(static_cast<std::int64_t>(s)).data(), ChunkCache::kChunkBytes);
        }
    }

    // The first bytes at drive byte `at`: from the block when they lie in
    // it, else through the cache. Returns how many there are.
    std::size_t head(const SweepBlock* block, std::uint64_t at, const std::uint8_t** bytes) {
        if (block) {
            const std::uint64_t blockEnd = static_cast<std::uint64_t>(block->endSector()) * kSector;
            const std::uint64_t blockFirst = static_cast<std::uint64_t>(block->firstSector()) * kSector;
            if (at >= blockFirst && at + head_.size() <= blockEnd) {
                *bytes = block->bytes().data() + (at - blockFirst);
                return head_.size();
            }
        }
        *bytes = head_.data();
        return cache_.copy(at, head_.data(), head_.size());
    }

    // Safe on the pool's threads: the cache takes one read at a time.
    formats::CheckResult check(const formats::Format& f, const std::vector<CandidatePiece>& pieces) {
        PieceBytes bytes(cache_, pieces, areaEnd_, kMaxFileBytes);
        return f.check(bytes);
    }

    // A JPEG that begins inside the unit at sector `p` (appended to other
    // data, as copy /b makes), past what a candidate there checked: its
    // header is looked for at every byte and, where it checks whole in one
    // piece, it is a file of its own. Inside a file that checked, or in the
    // part of a broken candidate that did (a thumbnail in its header), it
    // is not looked for.
    void embedded(const SweepBlock& block, std::int64_t p) {
        if (!jpeg_) return;
        const std::uint64_t blockFirst = static_cast<std::uint64_t>(block.firstSector()) * kSector;
        const std::uint64_t blockEnd = static_cast<std::uint64_t>(block.endSector()) * kSector;
        const std::uint64_t unitStart = static_cast<std::uint64_t>(p) * kSector;
        const std::uint64_t unitEnd = std::min(blockEnd, unitStart + static_cast<std::uint64_t>(step_) * kSector);
        const ByteView bytes = block.bytes();
        for (std::uint64_t at = std::max(unitStart + 1, heldTo_); at + jpeg_->headBytes <= blockEnd && at < unitEnd;) {
            const std::uint8_t* from = bytes.data() + (at - blockFirst);
            const void* hit = std::memchr(from, 0xFF, static_cast<std::size_t>(unitEnd - at));
            if (!hit) return;
            at += static_cast<std::uint64_t>(static_cast<const std::uint8_t*>(hit) - from);
            const std::int64_t sector = static_cast<std::int64_t>(at / kSector);
            if (at + jpeg_->headBytes <= blockEnd && block.readable(sector) &&
                jpeg_->starts(bytes.data() + (at - blockFirst), static_cast<std::size_t>(blockEnd - at))) {
                formats::CheckResult r = check(*jpeg_, {{at, 0}});
                if (r.verdict == formats::Verdict::Whole && r.length > 0 && !r.sizesOnly &&
                    filter_.takes(*jpeg_, extensionOf(*jpeg_, r))) {
                    Assembly a;
                    a.pieces = {{at, 0}};
                    clipOpenPiece(a.pieces.back(), 0, r);
                    if (r.verdict == formats::Verdict::Whole) {
                        a.pieces.back().bytes = r.length;
                        a.length = r.length;
                        a.result = r;
                        take(*jpeg_, a, false);
                        return;
                    }
                }
            }
            ++at;
        }
    }

    void candidate(const SweepBlock& block, std::int64_t p) {
        const std::uint64_t at = static_cast<std::uint64_t>(p) * kSector;
        const std::uint8_t* bytes = nullptr;
        const std::size_t size = head(&block, at, &bytes);
        if (size == 0) return;
        Assembly keep;
        const formats::Format* keepFormat = nullptr;
        bool keepOutOfWork = false;
        for (int index : wanted_.at(bytes[0])) {
            const formats::Format& f = formats_[static_cast<std::size_t>(index)];
            if (size < f.headBytes || !f.starts(bytes, size)) continue;
            checksLeft_ = kMaxChecksPerFile;
            looksLeft_ = kMaxLooksPerFile;
            fileWork_ = 0;
            outOfWork_ = false;
            eligible_.clear();
            goesOn_.clear();
            formats::CheckResult r = check(f, {{at, 0}});
            --checksLeft_;
            if (r.verdict == formats::Verdict::NotThis) continue;
            heldTo_ = std::max(heldTo_, at + r.length);
            if (!filter_.takes(f, extensionOf(f, r))) {
                // A file not asked for is still a file: nothing starts inside it.
                if (r.verdict == formats::Verdict::Whole && !r.sizesOnly) {
                    next_ = alignUp(p + static_cast<std::int64_t>((r.length + kSector - 1) / kSector));
                    return;
                }
                continue;
            }
            Assembly a;
            a.pieces = {{at, 0}};
            clipOpenPiece(a.pieces.back(), 0, r);
            a.pieces.back().bytes = r.length;
            a.length = r.length;
            a.result = r;
            if (r.verdict == formats::Verdict::Whole && r.length > 0) {
                take(f, a, false);
                return;
            }
            Assembly best = a;
            Assembly whole;
            following_ = true;
            const Followed followed = r.length > 0 && f.follower ? followPieces(f, a, best, whole) : Followed::Not;
            following_ = followed != Followed::Not;
            if (followed == Followed::Whole ||
                (followed == Followed::Not && r.length > 0 && extend(f, a.pieces, 0, r, best, whole))) {
                following_ = false;
                take(f, whole, false);
                return;
            }
            following_ = false;
            if (stopped_) return;
            if (!keepFormat && best.length > 0) {
                keep = best;
                keepFormat = &f;
                keepOutOfWork = outOfWork_;
            }
        }
        if (keepOutOfWork) ++unfinished_;
        if (keepFormat && options_.keepPartial) {
            if (keepOutOfWork) keep.result.checkedBy += formats::words::kSearchOutOfWork;
            take(*keepFormat, keep, true);
        }
    }

    // The search's work so far against its share: of the whole sweep and of
    // the file at hand. Files followed from kept places and files checked
    // from their first byte each have a share of their own, so that the
    // costly checks of the second kind leave the first its work.
    void charge(std::uint64_t bytes) {
        work_[following_ ? 1 : 0] += bytes;
        fileWork_ += bytes;
    }
    bool affordable() {
        const std::uint64_t share = following_ ? kBaseFollowWork + swept_ / kSweptBytesPerFollowWork
                                               : kBaseCheckWork + swept_ / kSweptBytesPerCheckWork;
        if (work_[following_ ? 1 : 0] < share && fileWork_ < kMaxWorkPerFile) return true;
        outOfWork_ = true;
        return false;
    }

    enum class Followed { Whole, Failed, Not };

    // Whether a next piece may start at drive byte `c` by its first unit's
    // look (memo for the file at hand).
    bool goesOn(const formats::Follower& follower, std::uint64_t c) {
        auto it = goesOn_.find(c);
        if (it != goesOn_.end()) return it->second;
        const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(followUnit(), areaEnd_ - c));
        unitBuffer_.resize(want);
        const std::size_t got = cache_.copy(c, unitBuffer_.data(), want);
        const bool ok = got > 0 && follower.mayGoOn(unitBuffer_.data(), got);
        if (goesOn_.size() >= kEligibleMemo) goesOn_.clear();
        goesOn_.emplace(c, ok);
        return ok;
    }

    // The fragment search for a format followed from kept places: the
    // structure is followed to where it breaks, and each place a next piece
    // may start at is tried from the place kept before the boundary, one
    // unit of it; one that holds is taken and followed on, for as many
    // pieces as the file has, and where that leads nowhere the next place
    // is tried. A follower that cannot take this file, or that finds no
    // break where the check did, leaves the search to checks from the first
    // byte (Followed::Not).
    Followed followPieces(const formats::Format& f, const Assembly& first, Assembly& best, Assembly& whole) {
        const std::uint64_t unit = followUnit();
        const std::vector<CandidatePiece> pieces = {{first.pieces.front().drive, 0}};
        PieceBytes opening(cache_, pieces, areaEnd_, kMaxFileBytes);
        const std::unique_ptr<formats::Follower> follower = f.follower(opening, unit / 2);
        if (!follower) return Followed::Not;
        const formats::Follower::Outcome o = follower->follow(opening, 0, UINT64_MAX, true);
        charge(o.bytes);
        if (o.stop != formats::Follower::Stop::Broke || o.at <= unit) return Followed::Not;
        return followOn(f, *follower, pieces, 0, o.at, first.result, best, whole) ? Followed::Whole
                                                                                 : Followed::Failed;
    }

    // The open piece of `pieces` (from file offset `base`) broke at `e`:
    // the boundaries before the break, nearest first, each against the
    // places after the piece, nearest first.
    bool followOn(const formats::Format& f, formats::Follower& follower, const std::vector<CandidatePiece>& pieces,
                  std::uint64_t base, std::uint64_t e, const formats::CheckResult& firstResult, Assembly& best,
                  Assembly& whole) {
        const std::uint64_t unit = followUnit();
        const CandidatePiece& open = pieces.back();
        // The open piece runs through no unit another file holds.
        const std::uint64_t reach = open.drive + (e - base + unit - 1) / unit * unit;
        const std::uint64_t stop = firstUnavailable(open.drive + unit, reach, unit);
        if (stop < reach) e = std::min(e, base + (stop - open.drive));
        const std::uint64_t held = e - base >= unit ? base + roundDown(e - base, unit) : e;
        if (held > best.length) {
            best.pieces = pieces;
            best.pieces.back().bytes = held - base;
            best.length = held;
            best.result = firstResult;
        }
        if (e < base + unit || pieces.size() >= kMaxFollowedPieces) return false;
        const std::uint64_t maxGap = std::max<std::uint64_t>(kFollowGapBytes / unit, 1);
        // Decoded past a boundary to judge a place: a unit, and on a drive of
        // small clusters a few of them (a piece of one small cluster alone
        // is then missed).
        const std::uint64_t probe = std::max(unit, kFollowProbeBytes);
        std::vector<CandidatePiece> trial = pieces;
        trial.push_back({0, 0});
        int boundaries = 0;
        struct Fit {
            double misfit;
            std::uint64_t c;
        };
        std::vector<Fit> fits;
        for (std::uint64_t b = base + roundDown(e - base, unit); b >= base + unit && boundaries < kFollowBoundaries;
             b -= unit, ++boundaries) {
            // The places whose first unit decodes on from b, up to a few or
            // one that fits well; tried in the order they fit. After the
            // piece only, nearest first: a file's own pieces decode and fit
            // in another order too, and an order that went back on the
            // drive could use them all and end where the file ends; going
            // only forward, a piece passed over is missing at the end.
            fits.clear();
            const std::uint64_t after = open.drive + (b - base);
            bool good = false;
            for (std::uint64_t gap = 1; gap <= maxGap && fits.size() < kFitsWeighed && !good; ++gap) {
                const std::uint64_t c = after + gap * unit;
                if (c >= areaEnd_) break;
                if (looksLeft_-- <= 0 || stopNow() || !affordable()) return false;
                if (!eligible(c) || !goesOn(follower, c)) continue;
                trial.resize(pieces.size() + 1);
                trial[pieces.size() - 1].bytes = b - base;
                trial.back() = {c, 0};
                PieceBytes bytes(cache_, trial, areaEnd_, kMaxFileBytes);
                const formats::Follower::Outcome o = follower.follow(bytes, b, b + probe, false);
                charge(o.bytes);
                // Only a place that was judged and fits well is a next piece.
                if (o.stop == formats::Follower::Stop::Broke || o.misfit < 0 || o.misfit > kTrustedFit) continue;
                fits.push_back({o.misfit, c});
                good = o.misfit < kGoodFit &&
                       std::none_of(fits.begin(), fits.end(), [&](const Fit& x) { return x.c + unit == c; });
            }
            // A place right after one that also went on is most likely the
            // same piece a unit in: the file's data skipped, which decodes
            // and fits as well. It is no next piece.
            std::vector<Fit> kept;
            for (const Fit& fit : fits)
                if (std::none_of(fits.begin(), fits.end(), [&](const Fit& x) { return x.c + unit == fit.c; }))
                    kept.push_back(fit);
            fits.swap(kept);
            std::stable_sort(fits.begin(), fits.end(), [](const Fit& x, const Fit& y) { return x.misfit < y.misfit; });
            for (const Fit& fit : fits) {
                if (stopNow() || !affordable()) return false;
                trial.resize(pieces.size() + 1);
                trial[pieces.size() - 1].bytes = b - base;
                trial.back() = {fit.c, 0};
                PieceBytes bytes(cache_, trial, areaEnd_, kMaxFileBytes);
                formats::Follower::Outcome o = follower.follow(bytes, b, UINT64_MAX, true);
                charge(o.bytes);
                if (o.stop == formats::Follower::Stop::Broke) {
                    if (o.at > b && followOn(f, follower, trial, b, o.at, firstResult, best, whole)) return true;
                    continue;
                }
                // The data ended: what is left (EOI, later parts) is the check's.
                formats::CheckResult r = check(f, trial);
                --checksLeft_;
                charge(std::max(r.length, r.brokenEnd));
                if (r.verdict == formats::Verdict::NotThis || r.length <= b) continue;
                clipOpenPiece(trial.back(), b, r);
                if (r.length <= b) continue;
                trial.back().bytes = r.length - b;
                if (r.verdict == formats::Verdict::Whole) {
                    whole.pieces = trial;
                    whole.length = r.length;
                    whole.result = r;
                    return true;
                }
                if (r.length > best.length) {
                    best.pieces = trial;
                    best.length = r.length;
                    best.result = r;
                }
                if (extend(f, trial, b, r, best, whole)) return true;
            }
        }
        return false;
    }

    QString extensionOf(const formats::Format& f, const formats::CheckResult& r) const {
        return r.extension.empty() ? lower(f.type) : QString::fromStdString(r.extension).toLower();
    }

    // Cuts a check's verdict on the open piece (starting at file offset
    // `base`) back to the first unit no file may take: a file's bytes do not
    // run through clusters that are claimed or given to another file.
    void clipOpenPiece(const CandidatePiece& open, std::uint64_t base, formats::CheckResult& r) const {
        if (r.length < base) return;
        const std::uint64_t unit = unitBytes();
        const std::uint64_t reach = std::max(r.length, r.brokenEnd) - base;
        const std::uint64_t end = open.drive + (reach + unit - 1) / unit * unit;
        // The piece's first unit was tested before it was tried.
        const std::uint64_t stop = firstUnavailable(open.drive + unit, end, unit);
        if (stop >= end) return;
        const std::uint64_t cut = base + (stop - open.drive);
        if (cut < r.length || r.verdict == formats::Verdict::Whole) {
            r.verdict = formats::Verdict::Broken;
            r.length = std::min(r.length, cut);
            r.brokenEnd = r.length;
        } else {
            r.brokenEnd = std::min(r.brokenEnd, cut);
        }
    }

    // Whether a piece may go on at drive byte `c`: on the drive and in the
    // area, in no claimed unit or file found, and not the start of a file of
    // its own (the sweep will come to that one).
    bool eligible(std::uint64_t c) {
        auto it = eligible_.find(c);
        if (it != eligible_.end()) return it->second;
        bool ok = c < areaEnd_ && !unavailable(static_cast<std::int64_t>(c / kSector));
        if (ok) {
            const std::uint8_t* bytes = nullptr;
            const std::size_t size = head(nullptr, c, &bytes);
            ok = size > 0;
            for (int index : ok ? any_.at(bytes[0]) : none_) {
                const formats::Format& f = formats_[static_cast<std::size_t>(index)];
                if (size >= f.headBytes && f.starts(bytes, size)) {
                    ok = false;
                    break;
                }
            }
        }
        // A memo only: emptied now and then so that it stays small.
        if (eligible_.size() >= kEligibleMemo) eligible_.clear();
        eligible_.emplace(c, ok);
        return ok;
    }

    // The places the open piece (from file offset `base`) may end at, for a
    // break reported at `r`: every unit boundary from the end of the unit
    // of structure that failed down to where the checked bytes end, nearest
    // the failure first (a check that decodes notices wrong bytes soon after
    // they begin), then one unit below them (a few wrong bytes may pass a
    // check before it fails).
    std::vector<std::uint64_t> boundaries(std::uint64_t base, const formats::CheckResult& r) const {
        std::vector<std::uint64_t> out;
        if (r.length < base) return out;
        const std::uint64_t unit = unitBytes();
        const std::uint64_t lo = std::max(base + roundDown(r.length - base, unit), base + unit);
        const std::uint64_t hi = r.brokenEnd > r.length ? base + roundDown(r.brokenEnd - 1 - base, unit) : lo;
        for (std::uint64_t b = hi; b >= lo && out.size() < std::size_t(kMaxBoundaries); b -= unit) out.push_back(b);
        if (lo >= base + 2 * unit && out.size() < std::size_t(kMaxBoundaries)) out.push_back(lo - unit);
        return out;
    }

    // Bifragment gap carving, repeated for files of more pieces: the open
    // piece ends at a unit boundary b near the break, the file goes on at a
    // later unit c; nearest gaps first. A check that breaks again past b
    // says c was right so far: the search goes on from that break.
    bool extend(const formats::Format& f, const std::vector<CandidatePiece>& pieces, std::uint64_t base,
                const formats::CheckResult& broken, Assembly& best, Assembly& whole) {
        if (static_cast<int>(pieces.size()) >= kMaxPieces) return false;
        const std::vector<std::uint64_t> bs = boundaries(base, broken);
        if (bs.empty()) return false;
        TrialOrder order(bs, pieces.back().drive, base, unitBytes(), areaEnd_);
        auto nextTrial = [&](Trial& t) {
            while (order.next(t, looksLeft_))
                if (eligible(t.c)) return true;
            return false;
        };
        auto piecesOf = [&](const Trial& t) {
            std::vector<CandidatePiece> trial = pieces;
            trial.back().bytes = t.b - base;
            trial.push_back({t.c, 0});
            return trial;
        };
        std::vector<Trial> batch;
        std::vector<formats::CheckResult> results;
        const std::size_t batchSize = static_cast<std::size_t>(pool_.width()) * 4;
        for (;;) {
            if (checksLeft_ <= 0 || stopNow() || !affordable()) return false;
            batch.clear();
            Trial t;
            while (batch.size() < std::min<std::size_t>(batchSize, static_cast<std::size_t>(checksLeft_)) &&
                   nextTrial(t))
                batch.push_back(t);
            if (batch.empty()) return false;
            results.assign(batch.size(), formats::CheckResult());
            pool_.run(batch.size(), [&](std::size_t i) { results[i] = check(f, piecesOf(batch[i])); });
            for (std::size_t i = 0; i < batch.size(); ++i) {
                if (checksLeft_ <= 0 || stopped_) return false;
                --checksLeft_;
                const std::uint64_t b = batch[i].b;
                formats::CheckResult& r = results[i];
                charge((std::max(r.length, r.brokenEnd) + kSector) * std::max<unsigned>(f.costPerByte, 1));
                // Broken at or before b: the bytes at c are not the file's.
                if (r.verdict == formats::Verdict::NotThis || r.length <= b) continue;
                std::vector<CandidatePiece> trial = piecesOf(batch[i]);
                clipOpenPiece(trial.back(), b, r);
                if (r.length <= b) continue;
                trial.back().bytes = r.length - b;
                if (r.length > best.length) {
                    best.pieces = trial;
                    best.length = r.length;
                    best.result = r;
                }
                if (r.verdict == formats::Verdict::Whole) {
                    whole.pieces = trial;
                    whole.length = r.length;
                    whole.result = r;
                    return true;
                }
                if (extend(f, trial, b, r, best, whole)) return true;
            }
        }
    }

    // A file judged by its sizes alone that another file found lies in
    // (its start, or a piece) was in pieces itself: its span holds other
    // bytes. It is dropped, or kept marked partial when partial files are
    // asked for.
    void disprove(const CarvedFile& file) {
        for (Unverified& u : unverified_)
            for (const CarvedPiece& piece : file.pieces)
                if (piece.offset < u.to && u.from < piece.offset + piece.bytes) u.disproved = true;
    }
    void dropDisproved() {
        for (auto it = unverified_.rbegin(); it != unverified_.rend(); ++it) {
            if (!it->disproved) continue;
            if (options_.keepPartial)
                found_[it->index].partial = true;
            else
                found_.remove(it->index);
        }
        unverified_.clear();
    }

    void take(const formats::Format& f, const Assembly& a, bool partial) {
        CarvedFile file;
        file.type = QString::fromUtf8(f.type);
        file.extension = extensionOf(f, a.result);
        file.partial = partial;
        file.checkedBy = QString::fromStdString(a.result.checkedBy);
        std::uint64_t total = 0;
        for (const CandidatePiece& piece : a.pieces) {
            const std::uint64_t bytes = std::min<std::uint64_t>(piece.bytes, a.length - total);
            if (bytes == 0) break;
            file.pieces.append({piece.drive, bytes});
            total += bytes;
        }
        file.size = total;
        if (file.pieces.isEmpty()) return;
        const std::uint64_t unit = unitBytes();
        for (int i = 1; i < file.pieces.size(); ++i) {
            const CarvedPiece& piece = file.pieces[i];
            const std::uint64_t end = piece.offset + (piece.bytes + unit - 1) / unit * unit;
            taken_.add(piece.offset / kSector, (end + kSector - 1) / kSector);
        }
        const CarvedPiece& first = file.pieces.first();
        const std::int64_t firstSector = static_cast<std::int64_t>(first.offset / kSector);
        std::int64_t firstEnd = static_cast<std::int64_t>((first.offset + first.bytes + kSector - 1) / kSector);
        // A partial file's last unit held the break: another file may start there.
        if (partial && file.pieces.size() == 1)
            firstEnd = std::max(firstSector + step_,
                                static_cast<std::int64_t>((first.offset + roundDown(first.bytes, unit)) / kSector));
        disprove(file);
        const bool sizesOnly = !partial && a.result.sizesOnly && file.pieces.size() == 1;
        if (sizesOnly) {
            // The sweep goes on inside it: what starts there tells that it
            // was in pieces.
            file.checkedBy += QStringLiteral("（只核对了大小，内容无法校验）");
            file.unverified = true;
            unverified_.push_back(Unverified{found_.size(), first.offset, first.offset + first.bytes, false});
            firstEnd = firstSector + step_;
        }
        next_ = std::max(next_, alignUp(firstEnd));
        if (!partial && !sizesOnly && first.offset % kSector == 0) learnAlignment(firstSector);
        found_.append(file);
    }

    void learnAlignment(std::int64_t sector) {
        if (step_ > 1) return;
        const std::int64_t off = sector - area_.firstSector;
        alignment_ = std::gcd(alignment_, off == 0 ? kMaxUnitSectors : off);
        ++alignedFiles_;
    }

    SectorReader& reader_;
    TaskContext& task_;
    const DeepScanArea& area_;
    const DeepScanOptions& options_;
    const std::vector<formats::Format>& formats_;
    QVector<CarvedFile>& found_;
    const int foundBefore_ = found_.size();
    TypeFilter filter_;
    Dispatch wanted_;
    Dispatch any_;
    const std::vector<int> none_;
    ChunkCache cache_;
    CheckPool pool_;
    EventPump pump_;
    std::int64_t step_ = 1;
    std::uint64_t areaEnd_ = 0;
    std::int64_t next_ = 0;
    SectorRanges taken_;
    // Files taken by their sizes alone, until something found disproves them.
    struct Unverified {
        int index = 0;           // in found_
        std::uint64_t from = 0;  // drive bytes of the span
        std::uint64_t to = 0;
        bool disproved = false;
    };
    std::vector<Unverified> unverified_;
    std::vector<std::uint8_t> head_;
    std::unordered_map<std::uint64_t, bool> eligible_;
    std::unordered_map<std::uint64_t, bool> goesOn_;
    std::vector<std::uint8_t> unitBuffer_;
    std::uint64_t swept_ = 0;
    // Drive bytes up to which a candidate at the sector being swept checked.
    std::uint64_t heldTo_ = 0;
    const formats::Format* jpeg_ = nullptr;  // for JPEGs inside other data, when asked for
    std::uint64_t work_[2] = {0, 0};
    bool following_ = false;
    std::uint64_t fileWork_ = 0;
    bool outOfWork_ = false;
    int unfinished_ = 0;
    int checksLeft_ = 0;
    std::int64_t looksLeft_ = 0;
    bool stopped_ = false;
    std::int64_t alignment_ = 0;
    int alignedFiles_ = 0;
};

}  // namespace

DeepScanOutcome deepScanWith(SectorReader& reader, TaskContext& task, const DeepScanArea& area,
                             const DeepScanOptions& options, const std::vector<formats::Format>& formats,
                             QVector<CarvedFile>& found) {
    return Sweep(reader, task, area, options, formats, found).run();
}

}  // namespace deepscan

DeepScanOutcome deepScan(SectorReader& reader, TaskContext& task, const DeepScanArea& area,
                         const DeepScanOptions& options, QVector<CarvedFile>& found) {
    return deepscan::deepScanWith(reader, task, area, options, formats::allFormats(), found);
}
