#pragma once
// The two icons of the message and question boxes: an exclamation mark or a question mark in a
// circle.

#include <QIcon>

#include "core/catalogue/worker_host.h"

namespace vellora {

// The program's own icon of that resource number.
QIcon BoxIcon(MessageIcon icon);
// A plain stand-in, drawn here.
QIcon DrawnIcon(MessageIcon icon);

}  // namespace vellora
