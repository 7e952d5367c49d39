; Inno Setup 6.3+ script for Tavrel-<version>-windows.exe.
;
;   cmake --install build\msvc --config RelWithDebInfo --prefix build\msvc-install --component tavrel
;   iscc /DAppVersion=1.1.16 /DInstallTree=<repo>\build\msvc-install /DNodeExe=<folder>\node.exe packaging\windows\tavrel.iss
;
; From the mingw cross build on Linux, ISCC 6.4.1 under wine: cmake --build build/mingw --target windows_installer
; (tools/windows/make_installer.sh, which puts node.exe into the tree as agent\node.exe and passes that as NodeExe).
;
; The updater starts the result with /VERYSILENT /SUPPRESSMSGBOXES /NORESTART /CLOSEAPPLICATIONS
; /RESTARTAPPLICATIONS; all five are Inno Setup's own switches, which CloseApplications and
; RestartApplications below must leave enabled.
; check_iss_files.sh compares [Files] with a `cmake --install` tree; keep one entry per line.

#ifndef AppVersion
  #error Pass the release version: iscc /DAppVersion=X.Y.Z
#endif
#ifndef InstallTree
  #define InstallTree "..\..\build\msvc-install"
#endif
; The official Windows node.exe (x64, Node 20 or later); the app tries <agent>\node.exe first.
#ifndef NodeExe
  #define NodeExe "node\node.exe"
#endif
; Test builds that are installed once and thrown away may pass /DCompression=lzma2/fast.
#ifndef Compression
  #define Compression "lzma2/max"
#endif

[Setup]
AppId={{87B312B0-59CE-4869-BB43-0D37F9F05C30}
AppName=Veltaro
AppVersion={#AppVersion}
AppVerName=Veltaro {#AppVersion}
AppPublisher=Quorvex
VersionInfoVersion={#AppVersion}
VersionInfoProductName=Veltaro
DefaultDirName={autopf}\Quorvex\Veltaro
DefaultGroupName=Veltaro
DisableProgramGroupPage=yes
; The program itself asks for elevation; installing into Program Files does too.
PrivilegesRequired=admin
ArchitecturesAllowed=x64compatible
ArchitecturesInstallIn64BitMode=x64compatible
OutputDir=..\..\build
OutputBaseFilename=Tavrel-{#AppVersion}-windows
SetupIconFile=..\..\host\resources\tavrel.ico
UninstallDisplayIcon={app}\tavrel.exe
Compression={#Compression}
SolidCompression=yes
WizardStyle=modern
SetupLogging=yes
CloseApplications=yes
CloseApplicationsFilter=*.exe,*.dll
RestartApplications=yes

[Languages]
Name: "english"; MessagesFile: "compiler:Default.isl"

[Tasks]
Name: "desktopicon"; Description: "{cm:CreateDesktopIcon}"; GroupDescription: "{cm:AdditionalIcons}"; Flags: unchecked

[Files]
Source: "{#InstallTree}\tavrel.exe"; DestDir: "{app}"; Flags: ignoreversion
Source: "{#InstallTree}\data\app.dll"; DestDir: "{app}\data"; Flags: ignoreversion
Source: "{#InstallTree}\data\fonts\*"; DestDir: "{app}\data\fonts"; Flags: ignoreversion recursesubdirs createallsubdirs skipifsourcedoesntexist
; Qt and the other libraries, Qt's plug-ins and qt.conf: what the Windows install step deploys.
Source: "{#InstallTree}\*.dll"; DestDir: "{app}"; Flags: ignoreversion
Source: "{#InstallTree}\qt.conf"; DestDir: "{app}"; Flags: ignoreversion
Source: "{#InstallTree}\plugins\*"; DestDir: "{app}\plugins"; Flags: ignoreversion recursesubdirs createallsubdirs
Source: "{#InstallTree}\agent\package.json"; DestDir: "{app}\agent"; Flags: ignoreversion
Source: "{#InstallTree}\agent\package-lock.json"; DestDir: "{app}\agent"; Flags: ignoreversion
Source: "{#InstallTree}\agent\src\*"; DestDir: "{app}\agent\src"; Excludes: "Profile.json,data.json"; Flags: ignoreversion recursesubdirs createallsubdirs
Source: "{#InstallTree}\agent\config\*"; DestDir: "{app}\agent\config"; Flags: ignoreversion recursesubdirs createallsubdirs
Source: "{#InstallTree}\agent\node_modules\*"; DestDir: "{app}\agent\node_modules"; Flags: ignoreversion recursesubdirs createallsubdirs
Source: "{#NodeExe}"; DestDir: "{app}\agent"; Flags: ignoreversion

[InstallDelete]
; Packages a newer lock file dropped must not linger beside the new ones.
Type: filesandordirs; Name: "{app}\agent\node_modules"

[UninstallDelete]
; Written at run time: logs beside the program and the agent's copy of the merchant's data.
Type: files; Name: "{app}\native_startup.log"
Type: files; Name: "{app}\startup.log"
Type: files; Name: "{app}\agent\src\data\Profile.json"
Type: files; Name: "{app}\agent\src\data\data.json"

[Icons]
Name: "{autoprograms}\Veltaro"; Filename: "{app}\tavrel.exe"
Name: "{autodesktop}\Veltaro"; Filename: "{app}\tavrel.exe"; Tasks: desktopicon

[Run]
Filename: "{app}\tavrel.exe"; Description: "{cm:LaunchProgram,Veltaro}"; Flags: nowait postinstall skipifsilent
; The updater's silent install: the new version starts here (see RestartRequested), in its install folder,
; where it reads config.ini.
Filename: "{app}\tavrel.exe"; WorkingDir: "{app}"; Flags: nowait; Check: RestartRequested

[Code]
// /RESTARTAPPLICATIONS: start the program again afterwards. Restart Manager restarts only programs
// it closed itself that registered for a restart; the updater has ended before Setup looks (and
// wine's Restart Manager finds nothing), so without this the update leaves no program running.
function RestartRequested: Boolean;
var
  I: Integer;
begin
  Result := False;
  for I := 1 to ParamCount do
    if CompareText(ParamStr(I), '/RESTARTAPPLICATIONS') = 0 then
      Result := True;
end;
