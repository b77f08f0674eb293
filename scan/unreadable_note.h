#pragma once
// The note of sectors that could not be read, which every operation's text
// ends with when it met some.

#include <QString>
#include <cstdint>

// "（有N个扇区无法读取，已跳过）": what a status text (or a row that stands
// for what was read) gets when an operation met sectors it could not read.
QString unreadableSectorsNote(std::uint64_t sectors);
