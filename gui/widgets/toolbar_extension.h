#pragma once
// A toolbar too narrow for its buttons shows the rest behind a button of its own at its end.
// The toolkit leaves that button without a name, and a screen reader lists it even while it is
// hidden; NameToolbarExtension gives it one.

class QToolBar;

namespace vellora {

inline constexpr const char* kToolbarExtensionName = "More buttons";

void NameToolbarExtension(QToolBar* toolbar);

}  // namespace vellora
