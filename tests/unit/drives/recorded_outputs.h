/*
 * Fixed sample data that lets the parsing of drive tool output be checked without running a tool.
 * The samples agree on one imaginary volume D:, labelled Data, so a figure read from one form can
 * be compared with the same figure in another. Whole reports are single strings, while progress is
 * a list with one element per printed line. Code page 936 text is held as hex digits, which must
 * be turned back into bytes before use, so this source stays valid UTF-8. Every object is an
 * inline constant, so all files that include the header share one copy.
 */
#pragma once
// What the drive tools print, as recorded for the tests: the optimiser's analysis report and
// its progress while optimising, in English and in Chinese (UTF-8, and the GBK bytes a
// Chinese system's console gives), and the JSON object of the PowerShell volume query.

#include <string>
#include <vector>

namespace vorlent::disk::recorded {

// Lines end in CRLF, and the figures sit behind tabs and padding before the equals sign, so a
// reader has to trim both. Two percentages stand close together: 40% is the share of fragmented
// space and 12% the volume fragmentation, and mixing them up gives a wrong result that still looks
// plausible.
inline const std::string english_report = "Microsoft Drive Optimizer\r\n"
    "Copyright (c) Microsoft Corp.\r\n"
    "\r\n"
    "Invoking analysis on Data (D:)...\r\n"
    "\r\n"
    "The operation completed successfully.\r\n"
    "\r\n"
    "Post Defragmentation Report:\r\n"
    "\r\n"
    "\tVolume Information:\r\n"
    "\t\tVolume size                 = 931.39 GB\r\n"
    "\t\tFree space                  = 402.17 GB\r\n"
    "\t\tTotal fragmented space      = 40%\r\n"
    "\t\tVolume fragmentation        = 12%\r\n"
    "\t\tLargest free space size     = 210.55 GB\r\n"
    "\t\tAverage free space          = 64 MB\r\n"
    "\r\n"
    "\tFile fragmentation:\r\n"
    "\t\tAverage fragments per file  = 1.07\r\n"
    "\t\tTotal fragmented files      = 5321\r\n"
    "\t\tMFT fragmentation           = 2%\r\n"
    "\r\n"
    "\tMedia type: Solid state drive\r\n"
    "\r\n"
    "\tIt is recommended that you optimize this volume.\r\n"
    "";

// Not a line-for-line translation: there is no counterpart to the 40% line, so figures can't be
// found by line position. The media type here is a hard disk where the English sample names a
// solid state drive, and the closing advice speaks of defragmenting instead of optimising.
inline const std::string chinese_report = "Microsoft 驱动器优化程序\r\n"
    "版权所有 (c) Microsoft Corp.\r\n"
    "\r\n"
    "正在对 数据 (D:) 调用分析...\r\n"
    "\r\n"
    "操作成功完成。\r\n"
    "\r\n"
    "碎片整理后报告:\r\n"
    "\r\n"
    "\t卷信息:\r\n"
    "\t\t卷大小                 = 931.39 GB\r\n"
    "\t\t可用空间               = 402.17 GB\r\n"
    "\t\t卷碎片                 = 12%\r\n"
    "\t\t最大可用空间大小       = 210.55 GB\r\n"
    "\t\t平均可用空间           = 64 MB\r\n"
    "\r\n"
    "\t文件碎片:\r\n"
    "\t\t平均碎片数/文件        = 1.07\r\n"
    "\t\t已碎片文件总数         = 5321\r\n"
    "\t\tMFT 碎片               = 2%\r\n"
    "\r\n"
    "\t媒体类型: 硬盘驱动器\r\n"
    "\r\n"
    "\t建议对该卷进行碎片整理。\r\n"
    "";

// chinese_report in code page 936.
inline const std::string chinese_report_gbk_hex =
    "4d6963726f736f667420c7fdb6afc6f7d3c5bbafb3ccd0f20d0ab0e6c8a8cbf9d3d020286329204d6963726f736f667420436f72702e0d0a0d0ad5fdd4dab6d420cafdbedd2028443a2920b5f7d3c3b7d6cef62e2e2e0d0a0d0ab2d9d7f7b3c9b9a6cdeab3c9a1a30d0a0d0acbe9c6acd5fbc0edbaf3b1a8b8e63a0d0a0d0a09beedd0c5cfa23a0d0a0909beedb4f3d0a120202020202020202020202020202020203d203933312e33392047420d0a0909bfc9d3c3bfd5bce42020202020202020202020202020203d203430322e31372047420d0a0909beedcbe9c6ac20202020202020202020202020202020203d203132250d0a0909d7eeb4f3bfc9d3c3bfd5bce4b4f3d0a1202020202020203d203231302e35352047420d0a0909c6bdbef9bfc9d3c3bfd5bce420202020202020202020203d203634204d420d0a0d0a09cec4bcfecbe9c6ac3a0d0a0909c6bdbef9cbe9c6accafd2fcec4bcfe20202020202020203d20312e30370d0a0909d2d1cbe9c6accec4bcfed7dccafd2020202020202020203d20353332310d0a09094d465420cbe9c6ac2020202020202020202020202020203d2032250d0a0d0a09c3bdcce5c0e0d0cd3a20d3b2c5ccc7fdb6afc6f70d0a0d0a09bda8d2e9b6d4b8c3beedbdf8d0d0cbe9c6acd5fbc0eda1a30d0a";

// Each element is one line with its CRLF, blank lines included, and the GBK list below has the
// same nine elements. The percentage starts again with each pass, so 30% in pass 1 and 45% in pass
// 2 are not two points on one scale.
inline const std::vector<std::string> english_progress = {
    "Microsoft Drive Optimizer\r\n"
    "",
    "Copyright (c) Microsoft Corp.\r\n"
    "",
    "\r\n"
    "",
    "Invoking defragmentation on Data (D:)...\r\n"
    "",
    "\r\n"
    "",
    "\tPass 1: 30%\r\n"
    "",
    "\tPass 2: 45%\r\n"
    "",
    "\r\n"
    "",
    "The operation completed successfully.\r\n"
    ""};

// The Chinese progress lines in code page 936.
inline const std::vector<std::string> chinese_progress_gbk_hex = {
    "4d6963726f736f667420c7fdb6afc6f7d3c5bbafb3ccd0f20d0a",
    "b0e6c8a8cbf9d3d020286329204d6963726f736f667420436f72702e0d0a",
    "0d0a",
    "d5fdd4dab6d420cafdbedd2028443a2920b5f7d3c3cbe9c6acd5fbc0ed2e2e2e0d0a",
    "0d0a",
    "09b5da203120b1e93a203330250d0a",
    "09b5da203220b1e93a203435250d0a",
    "0d0a",
    "b2d9d7f7d2d1b3c9b9a6cdeab3c9a1a30d0a"};

// Sizes are plain bytes here and match the rounded report figures in units of 1024: 67108864 is 64
// MB, 226079457280 is 210.55 GB and 431826239488 is 402.17 GB. The fragmentation keeps its
// decimal, 12.4 against the report's 12%. The adjacent raw literals join into one line of JSON.
inline const std::string volume_query_json =
    R"({"defragRecommended":true,"percentFragmentation":12.4,"averageFragmentsPerFile":1.07,)"
    R"("averageFreeSpacePerExtent":67108864,"largestFreeExtent":226079457280,"freeSpaceBytes":431826239488,)"
    R"("totalMovableFiles":284113,"mediaType":"hdd","busType":"SATA","volumeLabel":"Data"})";

}  // namespace vorlent::disk::recorded
