#include "platform/web_view.h"

namespace WebView {

void prepareProcess()
{
}

} // namespace WebView
