// The received-fax sound.  A missing file, an empty name or a machine without an audio device
// is not an error: nothing plays.
#pragma once

#include <memory>
#include <string>

namespace vel {

class SoundPlayer {
 public:
  virtual ~SoundPlayer() = default;
  // Starts playing the sound file and returns at once.
  virtual void Play(const std::string& file) = 0;
};
SoundPlayer& CurrentSoundPlayer();
SoundPlayer* SetSoundPlayer(SoundPlayer* player) noexcept;

// Qt Multimedia's QSoundEffect when the build has it, else silence.
std::unique_ptr<SoundPlayer> MakeQtSoundPlayer();

}  // namespace vel
