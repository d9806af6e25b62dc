/*
 * Holds the single definition of the program-wide host_config object.
 */
#include "framework/host_config.h"

HostConfig host_config;
