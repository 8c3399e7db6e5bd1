// Server configuration of the Qorvin demo servers, fetched by the game box core five seconds
// after start and handed to the skin as the ServerCfg event.
var ServerCfg = {
  name: "Qorvin demo servers",
  notice: "Welcome to the Qorvin game box demo.",
  hotGameRefreshMinutes: 30,
  // The hot list categories the main window offers (number=name; "/hotjs/hot_<number>.js").
  hotCategories: "1=Popular;2=Classics"
};
