// Server configuration of the Qorvin demo servers, fetched by the game box core five seconds
// after start and handed to the skin as the ServerCfg event.
var ServerCfg = {
  name: "Qorvin demo servers",
  notice: "Welcome to the Qorvin game box demo.",
  hotGameRefreshMinutes: 30
};
