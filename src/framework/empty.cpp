// Placeholder unit for a subsystem with no sources yet.
