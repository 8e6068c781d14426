#pragma once
// The last lines of both programs' --help: where to report bugs and the home
// page, each where the build names one (DOTMOSAIC_BUG_ADDRESS,
// DOTMOSAIC_HOME_PAGE), after an empty line; nothing for neither.

#if defined(DOTMOSAIC_BUG_ADDRESS) || defined(DOTMOSAIC_HOME_PAGE)
#define DOTMOSAIC_HELP_GAP "\n"
#else
#define DOTMOSAIC_HELP_GAP ""
#endif
#ifdef DOTMOSAIC_BUG_ADDRESS
#define DOTMOSAIC_HELP_BUGS "Report bugs to: " DOTMOSAIC_BUG_ADDRESS "\n"
#else
#define DOTMOSAIC_HELP_BUGS ""
#endif
#ifdef DOTMOSAIC_HOME_PAGE
#define DOTMOSAIC_HELP_HOME "Dotmosaic home page: <" DOTMOSAIC_HOME_PAGE ">\n"
#else
#define DOTMOSAIC_HELP_HOME ""
#endif
#define DOTMOSAIC_HELP_CONTACT DOTMOSAIC_HELP_GAP DOTMOSAIC_HELP_BUGS DOTMOSAIC_HELP_HOME
