#pragma once

// The application identity that keys the per-user settings store.
namespace varnak {
constexpr char kOrganizationName[] = "tolsen.example";
constexpr char kApplicationName[] = "varnak";
// From project() in the top-level CMakeLists.txt.
constexpr char kApplicationVersion[] = VARNAK_VERSION;
} // namespace varnak
