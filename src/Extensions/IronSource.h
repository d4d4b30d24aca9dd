// The lf_iron_source extension class: the ad-mediation glue over our own
// services (Extensions/AdServices): the player's age, the tracking permission and
// privacy consent settled before the mediation service starts with the privacy
// meta-data, then banners, interstitials and rewarded videos, their delegate
// reports as kind-70 maps ("id" "iron_source"), and each impression's revenue to
// both analytics services (Extensions/Analytics).
//
// Every step is a line "IronSource:  TEXT" of the runner's log, some also
// "Tester_Information:  TEXT". Keys and unit ids appear only as their last four
// characters ("****" for one of four or fewer).
//
// Threads: the consent and start steps run on their serial queues (pumped on the
// main thread each frame); the services' reports, whatever thread they come on,
// are handed to the main thread through a queue too, so every flag is written
// there. Reports find the object by a weak handle: those that arrive after it is
// gone (the end of a game, a relaunch) do nothing. At most one consent check is
// pending: a new one (a retry, the age, a reset) replaces the one waiting.
//
// Mends: a consent form that fails is asked again after 30 s, as a failed
// update is (asking again at once would ask every frame while no dialog can be
// shown). The audio device is resumed only for a pause of the ads' own, and an
// object torn down while its full-screen ad is up resumes it.
#pragma once
#include <cstdint>

// Adds the class to the extension class registry.
void IronSource_Register();
// Pauses of the audio device by full-screen ads not yet resumed (all objects).
int32_t IronSource_AudioPauses();
