// The old PC's end of the LAN transfer: waits on the listener for the new
// PC, checks its proof, answers with the hello reply and streams everything
// (sender_stream.h) until a connection completes with "DONE", a stop is
// requested or the LAN key is unusable.
#pragma once

// The last step of the old PC worker. Reads lan_key_hex, listen_socket,
// transfer_list, bytes_total, apps_mask, pair_code, pair_secret and
// stop_requested from the state; writes the status texts, closes the
// listener at the end and sets worker_busy to 0 on every way out.
void run_sender_session();
