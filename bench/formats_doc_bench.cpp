// quorvane-formats-doc-bench: times the document, archive and media checks
// of the deep scan (bench/formats-doc-bench.sh runs it).
//
//   quorvane-formats-doc-bench FILE...   each file checked whole, as the
//                                        format whose `starts` takes it
//   quorvane-formats-doc-bench sweep MIB every format's `starts` at each
//                                        4 KiB of MIB MiB of noise and of
//                                        zeros, `check` on each hit
#include "formats/formats.h"

#include <QElapsedTimer>
#include <QFile>

#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

class Memory : public formats::CandidateBytes {
public:
    explicit Memory(const std::vector<std::uint8_t>& b, std::size_t from = 0) : b_(b), from_(from) {}
    std::size_t read(std::uint64_t offset, std::uint8_t* out, std::size_t count) override {
        if (offset >= limit()) return 0;
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(count, limit() - offset));
        std::memcpy(out, b_.data() + from_ + offset, n);
        return n;
    }
    std::uint64_t limit() const override { return b_.size() - from_; }

private:
    const std::vector<std::uint8_t>& b_;
    std::size_t from_;
};

const char* verdictName(formats::Verdict v) {
    return v == formats::Verdict::Whole ? "whole" : v == formats::Verdict::Broken ? "broken" : "not this";
}

int file(const char* path) {
    QFile f(QString::fromLocal8Bit(path));
    if (!f.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "%s: cannot be read\n", path);
        return 1;
    }
    const QByteArray all = f.readAll();
    const std::vector<std::uint8_t> bytes(all.begin(), all.end());
    for (const formats::Format& format : formats::allFormats()) {
        if (bytes.size() < format.headBytes || !format.starts(bytes.data(), format.headBytes)) continue;
        Memory candidate(bytes);
        QElapsedTimer timer;
        timer.start();
        formats::CheckResult r;
        int runs = 0;
        // At least three runs and a quarter of a second, the best kept.
        qint64 best = -1;
        while (runs < 3 || timer.elapsed() < 250) {
            QElapsedTimer one;
            one.start();
            r = format.check(candidate);
            const qint64 ns = one.nsecsElapsed();
            if (best < 0 || ns < best) best = ns;
            ++runs;
        }
        std::printf("%-28s %-6s %8.1f MiB  %-8s %-5s %9.2f ms  %8.1f MiB/s  %s\n", path, format.type,
                    bytes.size() / 1048576.0, verdictName(r.verdict), r.extension.c_str(), best / 1e6,
                    bytes.size() / 1048576.0 / (best / 1e9), r.checkedBy.c_str());
        return 0;
    }
    std::printf("%-28s no format starts here\n", path);
    return 0;
}

void sweep(const char* what, const std::vector<std::uint8_t>& bytes) {
    constexpr std::size_t kStep = 4096;
    std::size_t hits = 0;
    QElapsedTimer timer;
    timer.start();
    for (std::size_t at = 0; at + kStep <= bytes.size(); at += kStep) {
        for (const formats::Format& format : formats::allFormats()) {
            if (!format.starts(bytes.data() + at, format.headBytes)) continue;
            Memory candidate(bytes, at);
            format.check(candidate);
            ++hits;
        }
    }
    const double seconds = timer.nsecsElapsed() / 1e9;
    std::printf("sweep of %-6s %6.0f MiB: %8.3f s, %9.1f MiB/s, %zu checks run\n", what, bytes.size() / 1048576.0,
                seconds, bytes.size() / 1048576.0 / seconds, hits);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc >= 3 && std::strcmp(argv[1], "sweep") == 0) {
        const std::size_t mib = static_cast<std::size_t>(std::stoul(argv[2]));
        std::vector<std::uint8_t> noise(mib << 20);
        std::mt19937_64 rng(1);
        for (std::size_t i = 0; i + 8 <= noise.size(); i += 8) {
            const std::uint64_t x = rng();
            std::memcpy(noise.data() + i, &x, 8);
        }
        sweep("noise", noise);
        sweep("zeros", std::vector<std::uint8_t>(mib << 20, 0));
        return 0;
    }
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s FILE... | sweep MIB\n", argv[0]);
        return 2;
    }
    int status = 0;
    for (int i = 1; i < argc; ++i) status |= file(argv[i]);
    return status;
}
