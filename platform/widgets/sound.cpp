/*
 * Plays a sound file through Qt when the build has the multimedia module and otherwise does
 * nothing. The player in the slot is used first, else one Qt player that is created on first use
 * and kept, which also keeps its current effect alive between calls.
 */
#include "platform/widgets/sound.h"

#include <QFileInfo>
#include <QUrl>

#include "platform/widgets/seam.h"

#ifdef VEL_HAVE_QT_MULTIMEDIA
#include <QSoundEffect>
#endif

namespace vel {

namespace {

SeamSlot<SoundPlayer> g_player;

class QtSoundPlayer final : public SoundPlayer {
 public:
  void Play(const std::string& file) override {
    const QString name = QString::fromStdString(file);
    // An empty name, a missing file and a folder all end here silently.
    if (name.isEmpty() || !QFileInfo(name).isFile()) return;
#ifdef VEL_HAVE_QT_MULTIMEDIA
    // One effect at a time; it must live while it plays.
    effect_ = std::make_unique<QSoundEffect>();
    effect_->setSource(QUrl::fromLocalFile(name));
    effect_->play();
#endif
  }

 private:
#ifdef VEL_HAVE_QT_MULTIMEDIA
  std::unique_ptr<QSoundEffect> effect_;
#endif
};

}  // namespace

std::unique_ptr<SoundPlayer> MakeQtSoundPlayer() { return std::make_unique<QtSoundPlayer>(); }

SoundPlayer& CurrentSoundPlayer() {
  static std::unique_ptr<SoundPlayer> qt = MakeQtSoundPlayer();
  return g_player.Current(*qt);
}

SoundPlayer* SetSoundPlayer(SoundPlayer* player) noexcept { return g_player.Install(player); }

}  // namespace vel
