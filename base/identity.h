#pragma once

// The application identity that keys the per-user settings store.
namespace varnak
{
constexpr char kOrganizationName[] = "tolsen.example";
constexpr char kApplicationName[] = "varnak";
// From project() in the top-level CMakeLists.txt.
constexpr char kApplicationVersion[] = VARNAK_VERSION;

// The monitor window stays hidden at the first start of the process (read by
// start-up, written by the settings menu).
constexpr char kStartHiddenKey[] = "System/StartHidden";
constexpr bool kStartHiddenDefault = false;
} // namespace varnak
