// Server configuration of the Qorvin demo servers, fetched by the game box core five seconds
// after start and handed to the skin as the ServerCfg event.
var ServerCfg = {
  name: "Qorvin demo servers",
  notice: "Welcome to the Qorvin game box demo.",
  hotGameRefreshMinutes: 30,
  // The hot list categories the main window offers (number=name; "/hotjs/hot_<number>.js").
  hotCategories: "1=Popular;2=Classics",
  // The PC and emulator games offered for download ("hall id:game id", outside/pc_catalogue).
  downloads: "1000001:30001,1000001:30002,1000006:60001,1000006:60002,1000001:30003,1000001:30004,1000001:30005,1000001:30006"
};
