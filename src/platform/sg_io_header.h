#pragma once

// The sg version 3 header of one command, kept out of the public header (it
// brings in the kernel's SCSI definitions).

#include <scsi/sg.h>

#include "platform/scsi_transfer.h"

namespace Platform {

// Fills every field for one asynchronous command: interface 'S', the command
// length, the direction and data of the transfer, no sense buffer, the time
// limit in milliseconds, and `userPointer` handed back with the completion.
void FillSgIoHeader(ScsiTransfer& transfer, void* userPointer, sg_io_hdr_t& header);

// Copies the statuses of a completed header into the transfer and sets the
// count of bytes moved: the transfer length less the residue, clamped to the
// transfer length.
void TakeSgIoResult(const sg_io_hdr_t& header, ScsiTransfer& transfer);

}  // namespace Platform
