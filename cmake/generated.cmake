# Build-time generation of the embedded data. Replaced by the generator rules.
