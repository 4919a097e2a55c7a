// The user's choices between runs: the global settings file and the song
// profiles beside the songs, with the safe save both go through.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "platform/kiv_player_ini.h"
#include "prepare/kiv_player_playeroptions.h"

namespace kiv {

// Everything that can differ from song to song.
struct TTrackProfile {
    std::string SoundFont;                 // full path of the SoundFont file
    int32_t Transpose = 0;                 // -12..12 semitones
    int32_t MuteGuideChannel = 4;          // 1..16, 0 = none
    int32_t MuteAccompanimentChannel = 0;  // 1..16, 0 = none
    int32_t LyricsMode = 1;                // 0 word by word, 1 phrase, 2 roll
    bool Countdown = true;                 // countdown to the next lyric line
    TPlayerOptions Options;
};

TTrackProfile DefaultTrackProfile();

// The "SoundFont" key of this platform: "linux". Keys of other platforms in
// the same file are kept as they are.
std::string PlatformKey();

// The per-user configuration folder + "kiv-player.ini".
std::filesystem::path SettingsFileName();
// MediaPath + ".kiv.ini".
std::filesystem::path ProfileFileName(const std::filesystem::path& MediaPath);

// The 32 keys of Section; a missing key keeps the field's current value.
// Numbers are limited to their ranges, ReverbIr is reduced to a file name.
void ReadPlayerOptions(const TIniFile& Ini, const std::string& Section, TPlayerOptions& Opt);
void WritePlayerOptions(TIniFile& Ini, const std::string& Section, const TPlayerOptions& Opt);

// The global settings (MidiStyle always 0: a style is never a global
// default). A missing file whose ".bak" exists is restored from it first.
// Never throws: a file that cannot be read gives the defaults, and Stato
// says why (empty when all went well).
TTrackProfile LoadSettings(std::string& Stato);
TTrackProfile LoadSettings();
// True when the global file was written and swapped in.
bool SaveSettings(const TTrackProfile& Profile);

// The song's profile over Defaults (MidiStyle 0 unless the profile stores
// one). A profile whose Version is not 1, that is no regular file or that is
// larger than 1 MiB is ignored; its SoundFont counts only when it names an
// existing file. A profile that exists but cannot be read throws
// EKivErrore.
TTrackProfile LoadTrackProfile(const std::filesystem::path& MediaPath, const TTrackProfile& Defaults);
bool SaveTrackProfile(const std::filesystem::path& MediaPath, const TTrackProfile& Profile);

// Safe save. Open creates the folder of Path, puts back a ".bak" left by an
// interrupted save when Path is missing, and reads Path into memory; errors
// throw EKivErrore. Commit replaces Path through ScriviFileAtomico (a
// temporary file of its own, flushed to disk and renamed over Path in one
// step), so Path is never missing or half written, also while another copy
// of the program saves it; false on any failure, Path keeping its previous
// content.
std::unique_ptr<TIniFile> OpenIniForSafeWrite(const std::filesystem::path& Path);
bool CommitIniSafeWrite(const TIniFile& Ini, const std::filesystem::path& Path);

} // namespace kiv
