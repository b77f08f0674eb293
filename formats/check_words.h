#pragma once
// The words of the format checks' texts (CheckResult::checkedBy), which the
// copy's report shows as they are: Chinese, like the rest of the report.
// A phrase several formats use has its one wording here.

namespace formats::words {

inline constexpr char kCutShort[] = "被截断";          // the data ends before the structure does
inline constexpr char kPastTheEnd[] = "超出文件末尾";  // a range reaches past the data there is
inline constexpr char kThen[] = "，随后";              // what was checked, then what broke
inline constexpr char kCrc32Each[] = "逐个核对CRC-32";
// The fragment search stopped at its share of work before the rest was found.
inline constexpr char kSearchOutOfWork[] = "（拼接碎片的工作量已用尽，其余部分未找到）";

}  // namespace formats::words
