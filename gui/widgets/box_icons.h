#pragma once
// The two icons of the message and question boxes: an exclamation mark or a question mark in a
// circle.

#include <QIcon>

#include "core/catalogue/worker_host.h"

namespace vellora {

QIcon BoxIcon(MessageIcon icon);

}  // namespace vellora
