// Saving the touch-button actions file so that nothing stored is ever lost:
// no GTK here, so every way the file system can refuse is tested alone.
#ifndef ACTIONS_SAVE_H
#define ACTIONS_SAVE_H

#include <string>

// Writes text as the whole content of the file at path (or of the file a
// trusted symbolic link there leads to), replacing it through a new file
// renamed over it, or rewriting it in place where the folder or the mount
// refuses that. Failures are said on standard error in the editor's words
// ("Can not open file button_actions.cfg for writing", "Can not write file
// button_actions.cfg: ..."). Returns true when the text was stored.
bool save_actions_text(const char *path, const std::string &text);

#endif
