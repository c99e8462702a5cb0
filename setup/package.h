#pragma once
// The shell-extension package of newer Windows, installed and removed
// through its installer program.

void RunShellExtensionPackage(bool install, bool extAll);
