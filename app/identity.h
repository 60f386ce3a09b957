#pragma once

// The application identity that keys the per-user settings store.
namespace varnak {
constexpr char kOrganizationName[] = "tolsen.example";
constexpr char kApplicationName[] = "varnak";
constexpr char kApplicationVersion[] = "3.3.0";
} // namespace varnak
