/* Ids of the main window's template and of the two boxes the program
   addresses; shared by the resource script and the C++ code, so plain
   #defines only. */
#ifndef DROPSUM_RESOURCE_IDS_H
#define DROPSUM_RESOURCE_IDS_H

#define IDD_MAIN 102
#define IDC_FILE 1001
#define IDC_DIGEST 1002

#endif
