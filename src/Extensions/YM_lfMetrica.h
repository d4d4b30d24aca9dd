// The second analytics service's glue classes over our analytics layer
// (Extensions/Analytics): YM_appDelegate, whose class-level didFinish (sent by the
// application delegate at the end of its launch) activates the service with the
// application config's "YM_api_key", and YM_lfMetrica, the scripts' events with
// and without JSON parameters. The service's rejections are logged as
// "error: DESCRIPTION". The key is never logged but as its last four characters.
#pragma once

// Adds the classes to the extension class registry.
void YM_lfMetrica_Register();
