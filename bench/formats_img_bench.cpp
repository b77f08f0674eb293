// Times the picture formats' checks (bench/formats-img-bench.sh):
//   quorvane-formats-img-bench FILE...        each file checked whole, and again
//                                             with the rest of its candidate zeroed
//                                             after its first 4 KiB
//   quorvane-formats-img-bench --sweep MIB    starts() at every 512-byte step of
//                                             MIB of random bytes, check() on each hit
#include "formats/formats.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

namespace {

class Memory : public formats::CandidateBytes {
public:
    explicit Memory(const std::vector<std::uint8_t>& bytes, std::uint64_t from = 0) : bytes_(bytes), from_(from) {}
    std::size_t read(std::uint64_t offset, std::uint8_t* out, std::size_t count) override {
        ++reads;
        if (offset >= limit()) return 0;
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(count, limit() - offset));
        std::memcpy(out, bytes_.data() + from_ + offset, n);
        return n;
    }
    std::uint64_t limit() const override { return bytes_.size() - from_; }
    long reads = 0;

private:
    const std::vector<std::uint8_t>& bytes_;
    std::uint64_t from_;
};

double seconds(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

const char* verdictName(formats::Verdict v) {
    return v == formats::Verdict::Whole ? "whole" : v == formats::Verdict::Broken ? "broken" : "not this";
}

void timeCheck(const char* what, const std::vector<std::uint8_t>& bytes) {
    for (const formats::Format& f : formats::allFormats()) {
        if (bytes.size() < f.headBytes || !f.starts(bytes.data(), bytes.size())) continue;
        Memory m(bytes);
        const auto t0 = std::chrono::steady_clock::now();
        const formats::CheckResult r = f.check(m);
        const double s = seconds(t0);
        const std::uint64_t taken = r.verdict == formats::Verdict::Whole ? r.length : r.brokenEnd;
        std::printf("%-28s %-5s %-8s %12llu bytes  %8.3f ms  %8.1f MB/s  %5ld reads  %s\n", what, f.type,
                    verdictName(r.verdict), static_cast<unsigned long long>(taken), s * 1e3,
                    s > 0 ? taken / s / 1e6 : 0.0, m.reads, r.checkedBy.c_str());
    }
}

int sweep(long mib) {
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(mib) << 20);
    std::mt19937_64 random(1);
    for (std::size_t i = 0; i + 8 <= bytes.size(); i += 8) {
        const std::uint64_t v = random();
        std::memcpy(bytes.data() + i, &v, 8);
    }
    long candidates = 0, hits = 0;
    const auto t0 = std::chrono::steady_clock::now();
    for (std::size_t at = 0; at + 4096 <= bytes.size(); at += 512) {
        for (const formats::Format& f : formats::allFormats()) {
            ++candidates;
            if (!f.starts(bytes.data() + at, 4096)) continue;
            Memory m(bytes, at);
            ++hits;
            f.check(m);
        }
    }
    const double s = seconds(t0);
    std::printf("sweep of %ld MiB of random bytes: %ld starts() calls, %ld checks, %.3f s, %.0f MB/s\n", mib,
                candidates, hits, s, (mib << 20) / s / 1e6);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::string(argv[1]) == "--sweep") return sweep(std::stol(argv[2]));
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s FILE... | --sweep MIB\n", argv[0]);
        return 2;
    }
    for (int i = 1; i < argc; ++i) {
        std::ifstream in(argv[i], std::ios::binary);
        std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (bytes.empty()) {
            std::fprintf(stderr, "cannot read %s\n", argv[i]);
            return 1;
        }
        const std::string name = std::string(argv[i]).substr(std::string(argv[i]).find_last_of('/') + 1);
        timeCheck(name.c_str(), bytes);
        // The worst a candidate can do: a sound header, then a zeroed drive.
        std::vector<std::uint8_t> zeroed(bytes.size() * 2);
        std::memcpy(zeroed.data(), bytes.data(), std::min<std::size_t>(bytes.size(), 4096));
        timeCheck((name + " zeroed after 4 KiB").c_str(), zeroed);
    }
    return 0;
}
