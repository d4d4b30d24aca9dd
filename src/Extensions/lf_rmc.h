// lf_rmc: the remote content downloader. The bundle's "games/rasc_config.json"
// lists every remote file with its SHA-256 digest and size; "rasc_local.json" in
// the save area records the files present and verified. Files are fetched by
// digest from a list of HTTPS content servers by eight worker threads.
//
// Settings (application config): "RemoteAssetsPrimaryHost" and
// "RemoteAssetsSecondaryHost", the default server list being each followed by
// "/adt", twice.
//
// What is trusted: a manifest name is used only as a relative path inside the
// save area ("a/b.png": no absolute name, "..", "." or empty part, no backslash;
// not the runner's own "rasc_local.json" or "userdefaults.json"); a digest only as
// 64 lowercase hexadecimal digits and a size only as a non-negative integer. An
// entry that fails is skipped with a log line. A download is written to a
// temporary file beside its target, at most the manifest's size (more bytes fail
// that server), and renamed over the target only when its size and digest match,
// so a failed fetch never touches the verified file. The local manifest is written
// to a temporary file and renamed; a failed write is logged.
//
// Threads: the workers take tasks, count, record and post under one lock (mx);
// the posts reach the game through the queue "remote_assets.events" on the main
// thread, in their order. Cancel is cooperative: a flag the workers read between
// files and libcurl's progress callback reads during one. The object's end and
// the end of a game cancel and wait for the workers.
#pragma once

void lf_rmc_Register();
