#pragma once
// The startup-presentation preferences (whether the host plays its intro, and with sound) and the
// startup claim that keeps a quick restart from playing the intro again. Both live in the data
// folder: "Startup-Presentation.json" and "Startup-Claim.json".

#include <chrono>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace core {

inline constexpr std::string_view presentationFileName = "Startup-Presentation.json";
inline constexpr std::string_view claimFileName = "Startup-Claim.json";
inline constexpr std::chrono::minutes claimWindow{10};

struct Presentation {
  bool showStartup = true;
  bool playStartupSound = true;
  bool operator==(const Presentation&) const = default;
};

// {"showStartup":…,"playStartupSound":…,"hasVideo":…}
std::string presentationJson(const Presentation& p, bool hasVideo);

// Applies a PUT body: a JSON object holding some of showStartup and playStartupSound, each a
// boolean. hasVideo may come along (a client sending back what it read) and is ignored when it is
// a boolean, since it says what the core carries rather than what the user prefers. Any other
// key, a value of another type, or a body that is not one JSON object is refused with a message,
// and nothing of it is applied.
korvel::Result<Presentation> applyPresentationPatch(Presentation current, std::string_view body);

// True when this start should play the intro: it is wanted, there is a video, and no claim was
// granted within the last ten minutes. A last claim in the future (the clock was set back) does
// not hold the intro back.
bool claimGranted(const Presentation& p, bool hasVideo,
                  std::optional<std::chrono::system_clock::time_point> lastGranted,
                  std::chrono::system_clock::time_point now);

class PresentationStore {
 public:
  using Log = std::function<void(std::string_view)>;

  PresentationStore(std::filesystem::path folder, bool hasVideo, Log log);

  // Reads both files; a missing one gives the defaults, a damaged one too (and is logged).
  void open();

  Presentation get() const;
  bool hasVideo() const { return hasVideo_; }

  // Applies the patch and stores the result; on any error the stored preferences stay as they were.
  struct UpdateError {
    bool badRequest;  // the patch itself was refused (else: it could not be stored)
    std::string message;
  };
  std::expected<Presentation, UpdateError> update(std::string_view patch);

  // Decides the startup claim and, when granted, records its time before answering. A record that
  // cannot be written is logged; the claim still counts within this process.
  bool claim(std::chrono::system_clock::time_point now);

 private:
  std::filesystem::path presentationPath_;
  std::filesystem::path claimPath_;
  bool hasVideo_;
  Log log_;

  mutable std::mutex mu_;  // held across the small file writes, so updates land in order
  Presentation current_;
  std::optional<std::chrono::system_clock::time_point> lastGranted_;
};

}  // namespace core
