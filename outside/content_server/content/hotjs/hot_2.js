var hot_games_2 = {"cls":2,"games":[
{"gameid":"6001","name":"Star Fighter","game_type":3,"score":8.8},
{"gameid":"6003","name":"Ninja Path","game_type":3,"score":7.4},
{"gameid":"2006","name":"Block Drop","hallid":1000002,"score":8.0}
]};
