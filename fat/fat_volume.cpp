/*
 * Reads a FAT or exFAT volume: its layout and table on opening, then its directories and the
 * clusters of live and deleted files. Live files follow the table or, when contiguous, one plain
 * run; for deleted ones the clusters are inferred from what is free now. place() does that for a
 * single file, while resolveDeleted() weighs all deleted files against each other and stores the
 * results in resolved_, where place() looks first. It must therefore run before place() for its
 * results to count. Offsets count from the volume's first byte, and startByte() is added at each
 * read.
 */
#include "fat/fat_volume.h"

#include <algorithm>
#include <array>
#include <climits>

namespace fat {

namespace {

// Largest piece one read takes.
constexpr std::uint64_t kReadChunk = 1u << 20;

}  // namespace

std::shared_ptr<FatVolume> FatVolume::open(SectorReader& reader, std::int64_t startSector, QString* problem,
                                           std::int64_t bootSector) {
    std::array<std::uint8_t, 512> boot{};
    // A negative bootSector means the volume's own first sector. With another one given, all
    // positions still count from startSector.
    if (bootSector < 0) bootSector = startSector;
    // The upper bound keeps the multiplication by 512 within range.
    if (startSector < 0 || bootSector > INT64_MAX / 512 ||
        !reader.read512(static_cast<std::uint64_t>(bootSector) * 512, boot.data())) {
        if (problem) *problem = QStringLiteral("扫描结束：FAT卷的引导扇区无法读取");
        return nullptr;
    }
    std::optional<FatLayout> layout = readFatLayout(ByteView(boot.data(), boot.size()));
    if (!layout) {
        if (problem) *problem = QStringLiteral("扫描结束：FAT卷的引导扇区已损坏，无法读取其中的文件");
        return nullptr;
    }
    // Clusters past the drive's end cannot be read: a volume that claims
    // more than the drive holds is read as far as the drive goes.
    if (const auto& drive = reader.driveHandle()) {
        const std::uint64_t bytes = drive->sizeBytes();
        const std::uint64_t from = static_cast<std::uint64_t>(startSector) * 512 + layout->heapOffset;
        const std::uint64_t room = bytes > from ? (bytes - from) / layout->clusterBytes : 0;
        // A drive size of 0 cuts nothing. The count is cut before the volume and its table are
        // built, so both work with the same number of clusters.
        if (bytes > 0 && room < layout->clusterCount) layout->clusterCount = static_cast<std::uint32_t>(room);
    }
    // FatTable stops at this many entries, so clusters beyond it would have no entry at all.
    if (layout->clusterCount + 2ull > kMaxTableClusters) {
        if (problem) *problem = QStringLiteral("扫描结束：这个FAT卷的簇太多，暂不能读取");
        return nullptr;
    }
    std::shared_ptr<FatVolume> v(new FatVolume(reader, startSector, *layout));
    // The table as far as it names clusters of the volume.
    const std::uint64_t entryBytes = layout->type == FatType::Fat12   ? (layout->clusterCount + 2ull) * 3 / 2 + 2
                                     : layout->type == FatType::Fat16 ? (layout->clusterCount + 2ull) * 2
                                                                      : (layout->clusterCount + 2ull) * 4;
    const std::uint64_t fatBytes = std::min(layout->fatBytes, entryBytes);
    std::vector<std::uint8_t> bytes(fatBytes);
    for (std::uint64_t at = 0; at < fatBytes; at += kReadChunk) {
        const std::uint64_t n = std::min(kReadChunk, fatBytes - at);
        reader.read(v->startByte() + layout->fatOffset + at, bytes.data() + at, n);
    }
    v->table_ = FatTable(*layout, ByteView(bytes.data(), bytes.size()));

    // This has to follow the table's loading: root() and the bitmap's own clusters are both found
    // through table_.
    if (layout->exfat()) {
        const Directory root = v->root();
        std::uint32_t first = 0;
        std::uint64_t length = 0;
        // One bit a cluster, rounded up to whole bytes: 1001 clusters need 126.
        const std::uint64_t wanted = (layout->clusterCount + 7ull) / 8;
        if (findExfatBitmap(root.view(), first, length) && layout->validCluster(first) && length >= wanted) {
            bool whole = false;
            std::vector<ClusterRun> runs = v->table_.chain(first, v->clustersFor(wanted), &whole);
            // A chain too short for the bitmap is not followed; the bitmap is then read as one
            // stretch from its first cluster.
            if (clustersIn(runs) < v->clustersFor(wanted)) runs = v->contiguous(first, v->clustersFor(wanted));
            std::vector<std::uint8_t> bitmap = v->readRuns(runs, wanted);
            // Bytes the runs did not reach are filled with ones, so their clusters count as in
            // use.
            bitmap.resize(wanted, 0xFF);
            v->table_.setBitmap(std::move(bitmap));
        } else {
            // No bitmap: every cluster counts as in use, so no deleted file
            // is read from clusters that may be another's.
            v->table_.setBitmap(std::vector<std::uint8_t>(wanted, 0xFF));
        }
    }
    return v;
}

std::uint64_t FatVolume::clustersFor(std::uint64_t bytes) const {
    // Rounds up: with 4096-byte clusters, 4097 bytes need 2 and 0 bytes need none.
    return (bytes + layout_.clusterBytes - 1) / layout_.clusterBytes;
}

std::vector<ClusterRun> FatVolume::contiguous(std::uint32_t first, std::uint64_t count) const {
    std::vector<ClusterRun> runs;
    if (!layout_.validCluster(first) || count == 0) return runs;
    // The run is cut at the volume's end: with 100 clusters the last is 101, so 5 asked from
    // cluster 100 give 2.
    const std::uint64_t room = std::uint64_t(layout_.clusterCount) + 2 - first;
    runs.push_back({first, static_cast<std::uint32_t>(std::min(count, room))});
    return runs;
}

// Guesses where a deleted file went on: from `first` upwards it takes clusters that are neither in
// use nor another file's, stepping over the rest. With cluster 11 in use, 3 clusters from 10 give
// 10, 12 and 13. The result is shorter than `count` when the volume ends or more than
// kMaxSkippedClusters had to be stepped over.
std::vector<ClusterRun> FatVolume::freeClustersFrom(std::uint32_t first, std::uint64_t count,
                                                    const std::vector<bool>* claimed, bool* skippedInUse,
                                                    const std::vector<bool>* reserved) const {
    std::vector<ClusterRun> runs;
    std::uint64_t taken = 0, skipped = 0;
    const std::uint64_t end = std::uint64_t(layout_.clusterCount) + 2;
    for (std::uint64_t c = first; c < end && taken < count && skipped <= kMaxSkippedClusters; ++c) {
        const bool inUse = table_.inUse(static_cast<std::uint32_t>(c));
        // Its own first cluster is the file's whatever claims say.
        const bool other = c != first && ((claimed && c < claimed->size() && (*claimed)[c]) ||
                                          (reserved && c < reserved->size() && (*reserved)[c]));
        if (inUse || other) {
            // Only clusters in use now set the flag, not those claimed or reserved for other
            // deleted files. It is never cleared here, so the caller sets it to false first.
            if (inUse && skippedInUse) *skippedInUse = true;
            ++skipped;
            continue;
        }
        appendCluster(runs, static_cast<std::uint32_t>(c));
        ++taken;
    }
    return runs;
}

std::vector<std::uint8_t> FatVolume::readRuns(const std::vector<ClusterRun>& runs, std::uint64_t limit) const {
    std::uint64_t total = 0;
    for (const ClusterRun& r : runs) total += std::uint64_t(r.count) * layout_.clusterBytes;
    // The limit also bounds the buffer, and it may fall inside a cluster: two 4096-byte clusters
    // with a limit of 5000 give 5000 bytes.
    total = std::min(total, limit);
    std::vector<std::uint8_t> bytes(total);
    std::uint64_t done = 0;
    for (const ClusterRun& r : runs) {
        std::uint64_t from = layout_.clusterOffset(r.first);
        // total - done cuts the last run, so no read passes the buffer's end.
        std::uint64_t left = std::min<std::uint64_t>(std::uint64_t(r.count) * layout_.clusterBytes, total - done);
        while (left > 0) {
            const std::uint64_t n = std::min(left, kReadChunk);
            // Sectors that cannot be read come as zeros; past the drive's
            // end the buffer keeps its zeros.
            reader_.read(startByte() + from, bytes.data() + done, n);
            from += n;
            done += n;
            left -= n;
        }
        if (done >= total) break;
    }
    return bytes;
}

Directory FatVolume::root() const {
    Directory dir;
    // Only FAT12 and FAT16 have rootBytes. `runs` stays empty here, which tells offsetOf() to
    // count from fixedOffset instead.
    if (layout_.rootBytes > 0) {
        dir.fixedOffset = layout_.rootOffset;
        dir.bytes.resize(std::min(layout_.rootBytes, kMaxFatDirectoryBytes));
        reader_.read(startByte() + layout_.rootOffset, dir.bytes.data(), dir.bytes.size());
        return dir;
    }
    const std::uint64_t limit = layout_.exfat() ? kMaxExfatDirectoryBytes : kMaxFatDirectoryBytes;
    dir.runs = table_.chain(layout_.rootCluster, clustersFor(limit));
    dir.bytes = readRuns(dir.runs, limit);
    return dir;
}

Directory FatVolume::directory(const DirEntry& folder) const {
    Directory dir;
    const std::uint64_t limit = layout_.exfat() ? kMaxExfatDirectoryBytes : kMaxFatDirectoryBytes;
    if (!layout_.validCluster(folder.firstCluster)) return dir;
    if (layout_.exfat()) {
        // An exFAT folder's entry gives its size, so the clusters are counted from it; a size of 0
        // gives an empty directory.
        const std::uint64_t clusters = clustersFor(std::min(folder.size, limit));
        if (folder.contiguous)
            dir.runs = contiguous(folder.firstCluster, clusters);
        else if (!folder.deleted)
            dir.runs = table_.chain(folder.firstCluster, clusters);
        else
            dir.runs = freeClustersFrom(folder.firstCluster, clusters);
        // A deleted folder whose first cluster is another's now holds
        // that one's bytes, not its entries.
        if (folder.deleted && table_.inUse(folder.firstCluster)) dir.runs.clear();
        // Read only after the runs may have been cleared, so a folder whose first cluster was
        // taken comes back without bytes.
        dir.bytes = readRuns(dir.runs, limit);
        return dir;
    }
    if (!folder.deleted) {
        // A FAT folder's entry keeps a size of 0, so the chain's end mark decides how long it is,
        // up to the limit.
        dir.runs = table_.chain(folder.firstCluster, clustersFor(limit));
        dir.bytes = readRuns(dir.runs, limit);
        return dir;
    }
    // A deleted FAT folder: its first cluster, when nothing owns it and it
    // still starts with "." and "..", then the free clusters after it as
    // long as its entries have not ended.
    if (table_.inUse(folder.firstCluster)) return dir;
    std::vector<std::uint8_t> first = readRuns({{folder.firstCluster, 1}}, layout_.clusterBytes);
    if (!startsFatFolder(ByteView(first.data(), first.size()))) return dir;
    dir.runs.push_back({folder.firstCluster, 1});
    dir.bytes = std::move(first);
    std::uint32_t c = folder.firstCluster;
    // A first byte of 0 in one 32-byte entry ends the directory.
    auto ended = [&](const std::uint8_t* p, std::uint64_t n) {
        for (std::uint64_t at = 0; at + 32 <= n; at += 32)
            if (p[at] == 0) return true;
        return false;
    };
    // Only the last cluster is tested, as the ones before it had no end. The bytes grow by whole
    // clusters, so the last clusterBytes of them are exactly that cluster.
    while (!ended(dir.bytes.data() + dir.bytes.size() - layout_.clusterBytes, layout_.clusterBytes) &&
           dir.runs.size() < kMaxDeletedFolderClusters) {
        // One cluster at a time, because each must be looked at before the next is wanted.
        // Clusters in use are stepped over.
        const std::vector<ClusterRun> next = freeClustersFrom(c + 1, 1);
        if (next.empty()) break;
        c = next.front().first;
        std::vector<std::uint8_t> more = readRuns(next, layout_.clusterBytes);
        // A cluster that starts another folder is not this one's.
        if (startsFatFolder(ByteView(more.data(), more.size()))) break;
        // Runs and bytes grow together: offsetOf() finds an entry's place on the volume from its
        // position in the bytes.
        appendCluster(dir.runs, c);
        dir.bytes.insert(dir.bytes.end(), more.begin(), more.end());
    }
    return dir;
}

// Turns a position in the directory's bytes into a volume offset. With 4096-byte clusters and runs
// 10-11 and 20, position 9000 is in the directory's third cluster: byte 808 of cluster 20. A
// position past the runs gives 0, the boot sector's place, where no entry lies.
std::uint64_t FatVolume::offsetOf(const Directory& dir, std::uint64_t position) const {
    if (dir.runs.empty()) return dir.fixedOffset + position;
    std::uint64_t cluster = position / layout_.clusterBytes;
    for (const ClusterRun& r : dir.runs) {
        if (cluster < r.count)
            return layout_.clusterOffset(static_cast<std::uint32_t>(r.first + cluster)) + position % layout_.clusterBytes;
        cluster -= r.count;
    }
    return 0;
}

// Tells how much of the plain run, the clusters a file would fill if it lay in one piece, is in
// use now. The caller must have set clustersNeeded; the part past the volume's end is not counted.
void FatVolume::judge(const DirEntry& entry, FilePlace& p) const {
    p.firstTaken = table_.inUse(entry.firstCluster);
    const std::uint64_t end =
        std::min<std::uint64_t>(std::uint64_t(entry.firstCluster) + p.clustersNeeded, std::uint64_t(layout_.clusterCount) + 2);
    for (std::uint64_t c = entry.firstCluster; c < end; ++c)
        if (table_.inUse(static_cast<std::uint32_t>(c))) ++p.takenSince;
}

FilePlace FatVolume::place(const DirEntry& entry, std::uint64_t offset) const {
    if (entry.deleted) {
        // A place settled among all deleted files wins over one worked out for this file alone,
        // which knows nothing of the others' claims.
        const auto found = resolved_.find(offset);
        if (found != resolved_.end()) return found->second;
    }
    FilePlace p;
    p.clustersNeeded = clustersFor(entry.size);
    // An empty file, or one whose first cluster is outside the volume, has no runs.
    if (p.clustersNeeded == 0 || !layout_.validCluster(entry.firstCluster)) return p;
    // A contiguous file's clusters are known even after deletion, so those in use are counted, not
    // stepped over.
    if (entry.contiguous) {
        p.runs = contiguous(entry.firstCluster, p.clustersNeeded);
        if (entry.deleted) judge(entry, p);
        p.skippedInUse = p.takenSince > 0;
        return p;
    } else if (!entry.deleted) {
        p.runs = table_.chain(entry.firstCluster, p.clustersNeeded);
    } else {
        p.runs = freeClustersFrom(entry.firstCluster, p.clustersNeeded, nullptr, &p.skippedInUse);
    }
    if (entry.deleted) judge(entry, p);
    return p;
}

// Shares the free clusters out among deleted files so that one file's guess does not run through
// another's data. It sorts the files into contiguous, plain and in pieces, lets those in pieces
// choose around the others, and gives the remaining plain files their runs last. `claimed` holds
// what is settled; `reserved` holds the plain runs, which may still be given up.
void FatVolume::resolveDeleted(std::vector<DeletedFile>& files, const std::vector<ClusterRun>& folders) {
    const std::uint64_t end = std::uint64_t(layout_.clusterCount) + 2;
    std::vector<bool> claimed(end, false);
    auto claim = [&](const std::vector<ClusterRun>& runs) {
        for (const ClusterRun& r : runs)
            for (std::uint64_t c = r.first; c < std::uint64_t(r.first) + r.count && c < end; ++c) claimed[c] = true;
    };
    claim(folders);
    std::vector<std::size_t> rest;
    // All first clusters are claimed before any file is placed. freeClustersFrom() exempts a
    // file's own first cluster, so this keeps out only the others.
    for (const DeletedFile& f : files)
        if (layout_.validCluster(f.entry.firstCluster) && f.entry.size > 0) claimed[f.entry.firstCluster] = true;

    // A file whose plain run holds a cluster in use or another's first one
    // is in pieces. Those take, first clusters first, the next clusters
    // nobody has, stepping over the plain runs of the others — unless a
    // file started inside its own plain run (the two were written at the
    // same time) and giving that file's run up costs both fewer clusters
    // stepped over: then that one is in pieces too.
    std::vector<std::size_t> plainFiles;
    std::vector<bool> inPieces(files.size(), false);
    for (std::size_t i = 0; i < files.size(); ++i) {
        DeletedFile& f = files[i];
        f.place = FilePlace();
        f.place.clustersNeeded = clustersFor(f.entry.size);
        if (f.place.clustersNeeded == 0 || !layout_.validCluster(f.entry.firstCluster)) continue;
        judge(f.entry, f.place);
        if (f.entry.contiguous) {
            f.place.runs = contiguous(f.entry.firstCluster, f.place.clustersNeeded);
            f.place.skippedInUse = f.place.takenSince > 0;
            // The entry itself states this run, so it is claimed at once and never weighed against
            // other files.
            claim(f.place.runs);
            continue;
        }
        const std::uint64_t last = std::uint64_t(f.entry.firstCluster) + f.place.clustersNeeded;
        // A run that would pass the volume's end is not plain either, which also keeps reserve()
        // within the vector.
        bool plain = last <= end && f.place.takenSince == 0;
        // Starts behind the first cluster, which this file has claimed itself.
        for (std::uint64_t c = std::uint64_t(f.entry.firstCluster) + 1; plain && c < last; ++c)
            if (claimed[c]) plain = false;
        (plain ? plainFiles : rest).push_back(i);
        inPieces[i] = !plain;
    }
    // Kept apart from the claims so that a plain run can be lifted for a trial and put back.
    std::vector<bool> reserved(end, false);
    auto reserve = [&](std::size_t i, bool on) {
        const DeletedFile& f = files[i];
        for (std::uint64_t c = f.entry.firstCluster; c < std::uint64_t(f.entry.firstCluster) + f.place.clustersNeeded; ++c)
            reserved[c] = on;
    };
    for (const std::size_t i : plainFiles) reserve(i, true);
    auto skipped = [](const std::vector<ClusterRun>& runs) -> std::uint64_t {
        if (runs.empty()) return 0;
        // The span from first to last cluster less the clusters held: for 10 and 12-13 that is 14
        // - 10 - 3 = 1.
        return std::uint64_t(runs.back().first) + runs.back().count - runs.front().first - clustersIn(runs);
    };
    // The clusters file `i` takes past the claims and the reserved runs.
    auto take = [&](std::size_t i, const std::vector<bool>& taken, bool* inUse) {
        return freeClustersFrom(files[i].entry.firstCluster, files[i].place.clustersNeeded, &taken, inUse, &reserved);
    };
    auto mark = [](std::vector<bool>& bits, const std::vector<ClusterRun>& runs, bool on) {
        for (const ClusterRun& r : runs)
            for (std::uint32_t c = 0; c < r.count; ++c) bits[r.first + c] = on;
    };
    auto byFirstCluster = [&](std::size_t a, std::size_t b) {
        return files[a].entry.firstCluster < files[b].entry.firstCluster;
    };
    std::sort(rest.begin(), rest.end(), byFirstCluster);
    // `rest` can grow during the loop, so it is walked by index and its size read anew each time.
    for (std::size_t k = 0; k < rest.size(); ++k) {
        const std::size_t x = rest[k];
        FilePlace& p = files[x].place;
        const std::uint64_t first = files[x].entry.firstCluster;
        // Plain files that begin inside the stretch this one would fill in one piece, the only
        // ones whose runs may be given up for it.
        std::vector<std::size_t> started;
        for (const std::size_t y : plainFiles)
            if (!inPieces[y] && files[y].entry.firstCluster > first && files[y].entry.firstCluster < first + p.clustersNeeded)
                started.push_back(y);
        bool inUse = false;
        // First choice: the plain runs stay whole and this file steps over them.
        std::vector<ClusterRun> runs = take(x, claimed, &inUse);
        if (!started.empty()) {
            // Second choice: those runs are lifted, and this file may take any of their clusters
            // but the first ones, which stay claimed.
            for (const std::size_t y : started) reserve(y, false);
            bool inUseB = false;
            const std::vector<ClusterRun> runsB = take(x, claimed, &inUseB);
            // Tried on the claims themselves, which are given back after:
            // only clusters nobody had are marked.
            std::vector<ClusterRun> tried;
            auto tryClaim = [&](const std::vector<ClusterRun>& runs) {
                for (const ClusterRun& r : runs)
                    for (std::uint32_t c = 0; c < r.count; ++c)
                        if (!claimed[r.first + c]) {
                            // Only clusters that were not claimed before go into `tried`, so
                            // clearing them later leaves the earlier claims as they were.
                            claimed[r.first + c] = true;
                            appendCluster(tried, r.first + c);
                        }
            };
            tryClaim(runsB);
            std::uint64_t costB = skipped(runsB);
            for (const std::size_t y : started) {
                // Each of these files has to step around what this one and those tried before it
                // took, which is the price of the second choice.
                const std::vector<ClusterRun> yRuns = take(y, claimed, nullptr);
                costB += skipped(yRuns);
                tryClaim(yRuns);
            }
            mark(claimed, tried, false);
            // Say this file needs 4 clusters from 10 and a plain one holds 12-16. Keeping that run
            // costs 5 skipped; giving it up costs 1 here (10, 11, 13, 14) and 2 there (12, 15-18),
            // so it is given up. On a tie the plain run stays.
            if (costB < skipped(runs)) {
                runs = runsB;
                inUse = inUseB;
                for (const std::size_t y : started) {
                    // Its trial runs are not kept: it chooses again in its own turn, after files
                    // that start before it. Its reservation stays lifted. As its first cluster is
                    // higher than this file's, its sorted place is still ahead in the loop.
                    inPieces[y] = true;
                    // In order of first clusters among those still to come.
                    rest.insert(std::upper_bound(rest.begin() + k + 1, rest.end(), y, byFirstCluster), y);
                }
            } else {
                // The plain runs won, so their reservations come back before the next file
                // chooses.
                for (const std::size_t y : started) reserve(y, true);
            }
        }
        p.runs = runs;
        p.skippedInUse = inUse;
        // Claimed for good, so the files still to come step over these clusters.
        claim(p.runs);
    }
    for (const std::size_t i : plainFiles) {
        // Files that lost their plain run got their clusters in the loop above.
        if (inPieces[i]) continue;
        FilePlace& p = files[i].place;
        p.runs = contiguous(files[i].entry.firstCluster, p.clustersNeeded);
        claim(p.runs);
    }
    // Stored under the entry's offset, the key place() looks up.
    for (const DeletedFile& f : files) resolved_.emplace(f.offset, f.place);
}

// Reads the single entry at a volume offset without its directory. It fails when the entry cannot
// be read or is of another kind; times that cannot be found on exFAT do not make it fail.
bool FatVolume::entryAt(std::uint64_t offset, DirEntry& out) const {
    std::array<std::uint8_t, 32> e{};
    if (offset + 32 > layout_.volumeBytes || !reader_.read(startByte() + offset, e.data(), e.size())) return false;
    if (!readDataEntry(layout_, ByteView(e.data(), e.size()), out)) return false;
    if (!layout_.exfat()) return true;
    // The times are in the file entry right before the stream entry: in the
    // same cluster, or at the end of the one before it in the directory.
    std::uint64_t before = offset - 32;
    const std::uint32_t c = layout_.clusterAt(offset);
    // An entry that opens a cluster has its file entry in another one, which need not be the
    // cluster just before it on the volume.
    if (c != 0 && layout_.clusterOffset(c) == offset) {
        // The cluster whose chain leads here; without one (a folder of
        // contiguous clusters) the one before it.
        std::uint32_t previous = table_.next(c - 1) == c ? c - 1 : 0;
        for (std::uint32_t p = 2; p < layout_.clusterCount + 2u && previous == 0; ++p)
            if (table_.next(p) == c) previous = p;
        if (previous == 0) previous = c - 1;
        // Cluster 2 has no neighbour before it, so without a link the entry is returned without
        // times.
        if (!layout_.validCluster(previous)) return true;
        // The last 32 bytes of that cluster hold the file entry.
        before = layout_.clusterOffset(previous) + layout_.clusterBytes - 32;
    }
    // readExfatFileTimes() checks the entry's type, so bytes that are no file entry are not taken
    // for times.
    if (reader_.read(startByte() + before, e.data(), e.size())) readExfatFileTimes(ByteView(e.data(), e.size()), out);
    return true;
}

}  // namespace fat
