/*
 * Holds compile-time constants for the application's identity and its main window; being inline,
 * each is one object shared by every source file that includes them.
 */
#pragma once
// The application's own configuration, fixed at build time.

namespace tolvan {

inline constexpr const char* kProductName = "Tolvan";
inline constexpr const char* kAppVersion = "1.0.1";
inline constexpr const char* kAppDescription = "AI-assisted book writing IDE";
inline constexpr const char* kBundleIdentifier = "app.tolvan.desktop";

inline constexpr const char* kMainWindowLabel = "main";
inline constexpr const char* kMainWindowPage = "index.html";
inline constexpr int kMainWindowWidth = 1280;
inline constexpr int kMainWindowHeight = 800;
// Both minimums stay below the starting 1280 by 800, so the window can open at its starting size.
inline constexpr int kMainWindowMinWidth = 960;
inline constexpr int kMainWindowMinHeight = 600;

}  // namespace tolvan
