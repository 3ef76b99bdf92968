// Where card images live and how they are read and replaced. Each installed
// module file has ten cards, one per device byte, in one folder:
//   $VELKOR_SIM_DIR, or a per-user default folder;
//   file name: <module name>-card<device>.vcard (for instance softcert-card3.vcard).
#pragma once

#include <string>

#include "sim/card_model.h"
#include "sim/environment.h"

namespace sim {

constexpr const char* kCardFolderVariable = "VELKOR_SIM_DIR";

std::string CardFolder();
std::string CardImagePath(unsigned device);
// Creates the card folder (and its parents) if it is not there.
bool MakeCardFolder();

// The caller holds the card's lock (card_lock.h) from the load to the save.
// Reads a card. A missing image is no card (kNoCard): reading creates
// nothing; a damaged one gives kDamagedImage.
Status LoadCard(unsigned device, Card& card);

// Whether the device holds a card, that is, has a card image.
bool CardImageExists(unsigned device);

// The card of the device, or a blank card (not saved) when it has none:
// for the erase that starts issuing, which puts a card in the device.
Status LoadOrBlankCard(unsigned device, Card& card);
// Writes a new image to a temporary file of this writer's own beside the
// old one, flushes it, renames it over the image and flushes the folder, so
// that a crash leaves the old image or the new one, never a mix. The new
// image keeps the old one's mode (and, for root, its owner). An image that
// its mode lets this user only read gives kImageReadOnly, and something
// other than a regular file at its path (a link, a FIFO) kImageIoFailure;
// either way nothing is written.
Status SaveCard(unsigned device, const Card& card);

}  // namespace sim
