// Re-translation of windows already on screen after a language switch.
#pragma once

class QObject;

namespace kiv {

// Re-translates one component in place with TraduciTesto: caption and hint of
// a control (not of combo boxes and typing fields), the caption of a menu
// item, the items of a combo box (keeping its selection).
void TraduciComponente(QObject* C);
// Re-translates Root and every component it owns, a component before the
// ones it owns. Nothing for null.
void TraduciAlbero(QObject* Root);

} // namespace kiv
