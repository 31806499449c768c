#pragma once
// winget's own output, as it prints it: spinner bytes before the table, a 120-column
// separator, cut names and cut ids, the summary line and the explicit-targeting table; the
// same in Chinese; and the sentences of runs that found nothing.

#include <string>

namespace vorlent::software::recorded {

// The carriage returns move back to the start of the line without ending it, so the table's
// heading follows these bytes on the same line.
inline const std::string spinner = "\r   - \r   \\ \r   | \r   / \r                                                                                                                        \r";
// The parentheses matter: with braces this would be a text of two characters instead of 120
// dashes.
inline const std::string separator120(120, '-');

// Rows for separate rules: a name or an id cut with "…", a version starting with "<", an "Unknown"
// version and one equal to the available version. The shortened cells also shift later columns
// away from the heading.
inline const std::string english_upgrade_table =
    spinner +
    "Name                                           Id                                Version      Available    Source\r\n" +
    separator120 + "\r\n" +
    "Microsoft Windows Desktop Runtime - 6.0.5 (x6… Microsoft.DotNet.DesktopRuntime.6 < 6.0.5      6.0.36       winget\r\n"
    "Azure Functions Core Tools - 4.0.5455         Microsoft.Azure.Function… 4.0.5455     4.0.5530     winget\r\n"
    "7-Zip 22.01 (x64)                              7zip.7zip                         22.01        25.00        winget\r\n"
    "Node.js                                        OpenJS.NodeJS                     Unknown      20.1.0       winget\r\n"
    "Same Version Tool                              Same.Tool                         1.0          1.0          winget\r\n"
    "3 upgrades available.\r\n"
    "\r\n"
    "The following packages have an upgrade available, but require explicit targeting for upgrade:\r\n"
    "Name            Id              Version Available Source\r\n"
    "--------------------------------------------------------\r\n"
    "Spotify Music   Spotify.Spotify 1.2.3   1.2.50    winget\r\n";

inline const std::string chinese_upgrade_table =
    spinner +
    "名称                                   ID                                版本         可用         源\r\n" +
    separator120 + "\r\n" +
    "Microsoft Windows Desktop Runtime - 6… Microsoft.DotNet.DesktopRuntime.6 < 6.0.5      6.0.36       winget\r\n"
    "Azure Functions Core Tools             Microsoft.Azure.Function… 4.0.5455     4.0.5530     winget\r\n"
    "7-Zip 22.01 (x64)                      7zip.7zip                         22.01        25.00        winget\r\n"
    "3 升级可用。\r\n";

inline const std::string no_installed_package = "No installed package found matching input criteria.\r\n";
inline constexpr int no_installed_package_code = -1978335212;
inline const std::string no_applicable_upgrade = "No applicable upgrade found.\r\n";
inline constexpr int no_applicable_upgrade_code = -1978335189;

}  // namespace vorlent::software::recorded
