#pragma once
// The stored settings: settings.json in the application data folder for every
// field but the credentials, the credential store for those. Loads and saves
// of the whole process take turns under one lock.

#include <filesystem>

#include "settings/credential_store.hpp"
#include "settings/settings.hpp"
#include "util/app_error.hpp"

namespace tolvan::settings {

// <application data folder>/settings.json; creates nothing.
Result<std::filesystem::path> settings_path();

// The record as the file and the credential store give it now. Writes the
// defaults when there is no file, and moves credentials an older file holds
// in plain text into the store. An unreadable file gives the defaults.
Result<Settings> load_settings();
Result<Settings> load_settings(CredentialStore& store);

// Replaces the stored record. The credentials are kept first; one that cannot
// be kept fails the save with Io before settings.json is touched.
Result<void> save_settings(const Settings& settings);
Result<void> save_settings(const Settings& settings, CredentialStore& store);

// Where keys are kept now: the system's credential store or the private file.
KeyStorage key_storage();

}  // namespace tolvan::settings
