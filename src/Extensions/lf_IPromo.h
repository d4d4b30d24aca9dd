// lf_IPromo: the publisher's cross-promotion. It loads a promotion list from the
// publisher's content server, keeps the promotion images as "Promo%d.png" in the
// save area's "Caches" folder, and answers the game with the next promotion of a
// game that is not installed.
//
// Settings (application config): "IPromoHost" (the content server, HTTPS),
// "IPromoPlaceholderLink" (the link before the list is ready),
// "IPromoPublisherPrefix" ("com.tovira."), "IPromoPartnerPrefix" (the partner
// publisher's bundle prefix) and "IPromoStoreIds" (the store-id table, items
// "ID:BUNDLE", in place of the built-in 21 rows).
//
// Loading runs on the serial queue "ipromo.get.req": its fetches on their own
// threads, their answers, the retries every 20 seconds of the host clock and the
// image writes (a temporary file renamed over "Promo%d.png") on the queue. A
// document is at most 1 MiB, an image at most 8 MiB.
#pragma once

void lf_IPromo_Register();
