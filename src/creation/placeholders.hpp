// Native creation commands that are not offered by this host (always fail with their message).
#pragma once
