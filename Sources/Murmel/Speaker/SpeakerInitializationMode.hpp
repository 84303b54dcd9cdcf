#pragma once
// How known speakers are loaded into a speaker database that may already hold some of their ids:
// clear it first (reset), fold into the stored record (merge), replace it (overwrite) or keep it (skip).
namespace murmel {

enum class SpeakerInitializationMode { reset, merge, overwrite, skip };

}  // namespace murmel
