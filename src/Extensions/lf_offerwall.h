// lf_offerwall: the publisher's offer wall, tasks that ask the player to install
// another of the publisher's games, found done through the games' URL schemes.
// lf_offerwallAppDelegate: the delegate's forwarder of each activation.
//
// Settings (application config): "OfferwallHost" (the content server, HTTPS),
// "CFBundleIdentifier" and "CFBundleShortVersionString" (the request's bundle and
// version). The country is the user's language.
//
// The user defaults hold "tasks" (a text: a JSON array of {"bundle","link"}),
// "complete_task" (a text: a JSON object of bundle to 0 or 1), and the numbers
// "all_complete", "ver" and "time" (seconds since 1970 of the host clock's wall
// time before which no request is made).
//
// The request and its retries every 10 seconds run on the serial queue
// "com.qor.offerwall"; the completion check runs at every activation and every 30
// seconds of the host clock (queue "com.qor.offerwall.timer"). A document is at
// most 1 MiB. A task's link opens only by url_open's rules.
#pragma once

void lf_offerwall_Register();
