#pragma once
// Whether the desktop plays window animations, which the user may have switched off (for motion
// sensitivity or speed): the host then plays no intro. On Linux this is GNOME's
// org.gnome.desktop.interface enable-animations, read with gsettings when that tool is installed;
// whenever the setting cannot be read, animations count as on.

namespace platform {

bool windowAnimationsEnabled();

}  // namespace platform
