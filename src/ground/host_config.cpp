/*
 * Defines the one settings object that the whole process shares.
 */
#include "ground/host_config.h"

HostConfig host_config;
