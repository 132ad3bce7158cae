/*
 * Defines the ids by which a host and a handler ask each other for the preview interfaces through
 * QueryInterface; both sides must be built with the same values, or a query for an interface will
 * not find it.
 */
#include "shell/Com/PreviewInterfaces.h"

namespace tessaly::shell {

const GUID IObjectWithSite::Iid = GUID::FromString("fc4801a3-2ba9-11cf-a229-00aa003d7352");
const GUID IPreviewHandler::Iid = GUID::FromString("8895b1c6-b41f-4c1c-a562-0d564250836f");
const GUID IPreviewHandlerVisuals::Iid = GUID::FromString("196bf9a5-b346-4ef0-aa1e-5dcdb76768b1");
const GUID IOleWindow::Iid = GUID::FromString("00000114-0000-0000-c000-000000000046");
const GUID IPreviewHandlerFrame::Iid = GUID::FromString("fec87aaf-35f9-447a-adb7-20234491401a");
// Interfaces of this system's own.
const GUID IPreviewHostUi::Iid = GUID::FromString("5d0f3a52-7c1e-4b8e-9a61-2f4c8d93e0b7");
const GUID IPreviewEventSource::Iid = GUID::FromString("b9e46c21-0d7a-4f35-8c12-6a3e5f7b9d04");

}  // namespace tessaly::shell
