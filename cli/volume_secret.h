#pragma once
// The secret of an encrypted volume for quorvane-cli: from the environment
// (QUORVANE_BITLOCKER_PASSWORD, QUORVANE_BITLOCKER_RECOVERY, or
// QUORVANE_BITLOCKER_KEY naming a .BEK startup key file), else, on a
// terminal, typed at a prompt that does not echo. Never from the command
// line, where every user of the machine could read it. The environment's
// value is taken once, wiped in the process's environment and held wiped
// on exit.

#include "core/user_seam.h"

#include <QString>

// Answers UserSeam::askVolumeSecret.
bool cliVolumeSecret(const QString& prompt, const SecretTry& tryOpen);
