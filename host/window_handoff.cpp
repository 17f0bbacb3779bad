/*
 * Opens the browser at the preview's address, after an intro where one applies, and reports a
 * failed launch.
 */
#include "host/window_handoff.h"

#include "host/alert.h"
#include "host/browser_launch.h"
#include "host/intro_player.h"

namespace host {

std::string handOffTarget(const HandOff& handOff) {
  return handOff.pair ? handOff.previewOrigin + "/#pair-tandem" : handOff.previewOrigin;
}

void runHandOff(const HandOff& handOff) {
  // A null introComplete means no intro, so it is tested before being dereferenced.
  if (!handOff.defaultBrowser && handOff.introComplete) showIntro(handOff.previewOrigin, *handOff.introComplete);
  auto opened = launchBrowser(handOffTarget(handOff), handOff.browserProfile, handOff.defaultBrowser);
  if (!opened)
    alert("Could not open Korvel: " + opened.error().message + ". Open " + handOff.previewOrigin + " manually.");
}

}  // namespace host
